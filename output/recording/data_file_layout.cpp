// SPDX-License-Identifier: GPL-3.0-or-later
// CSV layouts of the data files and the data folder.
#include "output/recording/data_file_layout.h"

#include "gaze_model/pupil_size.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <system_error>

namespace ocu {
namespace {

// Builds one CSV line field by field at the end of a string that may already hold
// earlier lines.
class CsvLine
{
public:
    // Keeps a reference, so the target must outlive the line. The comma state belongs to this
    // object, not to the text, so a new line after earlier rows starts without a comma.
    explicit CsvLine(std::string& target) : text(target) {}

    void number(double value)
    {
        separate();
        char digits[400]; // fixed notation of DBL_MAX needs 316
        // to_chars ignores the locale, so the decimal mark is a point and can't be mistaken for a
        // column separator. Six decimals are written: 0.5 becomes 0.500000.
        const auto result =
            std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, 6);
        text.append(digits, result.ptr);
    }
    // With this overload beside the double one, a plain int argument would be ambiguous; the row
    // functions therefore widen theirs with std::int64_t{...}.
    void number(std::int64_t value)
    {
        separate();
        // The longest value, the 64-bit minimum, takes 20 characters with its sign.
        char digits[24];
        const auto result = std::to_chars(digits, digits + sizeof digits, value);
        text.append(digits, result.ptr);
    }
    void textField(std::string_view value)
    {
        separate();
        appendCsvText(text, value);
    }
    void end() { text.push_back('\n'); }

    // Static, so that csvTextField can apply the same quoting without a line. Only text holding a
    // special character is quoted: a,"b" becomes "a,""b""", while plain text is appended as it is.
    static void appendCsvText(std::string& to, std::string_view value)
    {
        if (value.find_first_of(",\"\r\n") == std::string_view::npos) {
            to.append(value);
            return;
        }
        to.push_back('"');
        for (char c : value) {
            if (c == '"') {
                to.push_back('"');
            }
            to.push_back(c);
        }
        to.push_back('"');
    }

private:
    void separate()
    {
        if (!first) {
            text.push_back(',');
        }
        first = false;
    }

    std::string& text;
    bool first = true;
};

// The difference of two 64-bit stamps as a distance, in double. The subtraction wraps
// instead of overflowing for stamps of opposite sign far apart.
double stampDistance(std::int64_t a, std::int64_t b)
{
    const auto diff =
        static_cast<std::int64_t>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
    // The conversion to double comes before the absolute value because the 64-bit minimum has no
    // positive counterpart as an integer. The result is never negative, even for a stamp before
    // the run's first; nanosecond distances stay exact up to 2^53, about 104 days.
    return std::fabs(static_cast<double>(diff));
}

// Unlike stampDistance, this keeps the sign and stays an exact integer: frame 1007 against a first
// frame of 1000 gives 7, and frame 998 gives -2.
std::int64_t stampDifference(std::int64_t a, std::int64_t b)
{
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
}

// The order must match the header's cax, cay, oax, oay groups.
void angles(CsvLine& line, const HistoryEntry::Gaze& gaze)
{
    line.number(gaze.cam.x);
    line.number(gaze.cam.y);
    line.number(gaze.obj.x);
    line.number(gaze.obj.y);
}

// Turning an empty value into nothing lets the search in dataBaseFolder go on to the next name.
std::optional<std::string> nonEmptyVariable(const char* name)
{
    auto value = platform::environmentVariable(name);
    if (value && value->empty()) {
        return std::nullopt;
    }
    return value;
}

// Pads to at least two digits, so 7 becomes 07; a longer value is not cut.
std::string twoDigits(int value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%02d", value);
    return text;
}

} // namespace

std::string csvTextField(std::string_view text)
{
    std::string field;
    CsvLine::appendCsvText(field, text);
    return field;
}

const char* dataFileSuffix(DataFileKind kind)
{
    switch (kind) {
    case DataFileKind::Gaze:
        return ".csv";
    case DataFileKind::Development:
        return "dev.csv";
    case DataFileKind::UdpInt:
        return "ui.csv";
    case DataFileKind::UdpString:
        return "us.csv";
    case DataFileKind::Calibration:
        return "cal.csv";
    }
    // Reached only by a value outside the enumerators. The switch has no default, so compilers can
    // warn when a new kind lacks a case.
    return ".csv";
}

// The views point at string literals and stay valid for the whole program. Column order and count
// must be changed together with the matching append function, since nothing checks one against the
// other; the development header and row both have 30 columns.
std::string_view dataFileHeader(DataFileKind kind)
{
    switch (kind) {
    case DataFileKind::Gaze:
        return "time,x,y,pupil,openratio,method,mode,Frame,Counter\n";
    case DataFileKind::Development:
        // The pc group of four angle columns appears twice, and no rc group: the layout
        // that readers of these files expect.
        return "time,cpu_time,PupilCenterX,PupilCenterY,PupilRadius,ReflectionCenterX,"
               "ReflectionCenterY,ReflectionWidth,ReflectionHeight,a,b,c,d,e,"
               "pc_cax,pc_cay,pc_oax,pc_oay,pr_cax,pr_cay,pr_oax,pr_oay,"
               "pc_cax,pc_cay,pc_oax,pc_oay,Frame,Counter,pupil_size,pupil_agreement\n";
    case DataFileKind::UdpInt:
    case DataFileKind::UdpString:
        return "time,data,fromAddress,port\n";
    case DataFileKind::Calibration:
        return "time,send_time,h,v,s,fromAddress,port\n";
    }
    return {};
}

// Packs both samples first, so the column layout exists once, in the HistoryEntry overload.
void appendGazeRow(std::string& to, const OutputSample& s, const OutputSample& f)
{
    appendGazeRow(to, HistoryEntry::of(s), HistoryEntry::of(f));
}

void appendDevelopmentRow(std::string& to, const OutputSample& s, const OutputSample& f,
                          std::int64_t perfFrequency, double mmPerPixel)
{
    appendDevelopmentRow(to, HistoryEntry::of(s), HistoryEntry::of(f), perfFrequency, mmPerPixel);
}

void appendGazeRow(std::string& to, const HistoryEntry& s, const HistoryEntry& f)
{
    CsvLine line(to);
    // Camera stamps are nanoseconds: 2,500,000,000 after the first frame is written as 2.500000,
    // and the first sample's own row has 0.
    line.number(stampDistance(s.cameraTime, f.cameraTime) / 1e9);
    line.number(s.outX);
    line.number(s.outY);
    line.number(s.outPupil);
    line.number(s.outOpenRatio);
    line.number(std::int64_t{s.method});
    line.number(std::int64_t{s.outMode});
    line.number(stampDifference(s.cameraFrameId, f.cameraFrameId));
    line.number(s.sequence);
    line.end();
}

void appendDevelopmentRow(std::string& to, const HistoryEntry& s, const HistoryEntry& f,
                          std::int64_t perfFrequency, double mmPerPixel)
{
    CsvLine line(to);
    line.number(stampDistance(s.cameraTime, f.cameraTime) / 1e9);
    // Host ticks need the counter's frequency to become seconds: 25,000,000 ticks at 10,000,000
    // per second give 2.5. The frequency must not be zero.
    line.number(stampDistance(s.hostTicks, f.hostTicks) / static_cast<double>(perfFrequency));
    line.number(s.pupil.centerX);
    line.number(s.pupil.centerY);
    // This fills the PupilRadius column, so it is half of the full axis; pupil_size below doubles
    // it.
    line.number(s.pupil.majorAxis);
    line.number(s.reflection.centerX);
    line.number(s.reflection.centerY);
    line.number(s.reflection.width);
    line.number(s.reflection.height);
    // These five fill columns a to e in this order, with the constant term last.
    line.number(s.pupil.coefXY);
    line.number(s.pupil.coefYY);
    line.number(s.pupil.coefX);
    line.number(s.pupil.coefY);
    line.number(s.pupil.coef1);
    angles(line, s.pcGaze);
    angles(line, s.prGaze);
    angles(line, s.pcGaze);
    line.number(stampDifference(s.cameraFrameId, f.cameraFrameId));
    line.number(s.sequence);
    // A half axis of 20 pixels at 0.05 mm per pixel gives 2.0 mm.
    line.number(mmPerPixel > 0.0 ? 2.0 * s.pupil.majorAxis * mmPerPixel : 0.0);
    // The minor axis over the cosine of the eye-model angle, against the major axis.
    const PupilDiameter d = pupilDiameter({s.pupil.majorAxis, s.pupil.minorAxis, s.pupil.centerX,
                                           s.pupil.centerY, s.pc.ox, s.pc.oy, s.pc.radius},
                                          mmPerPixel);
    line.number(d.agreement);
    line.end();
}

void appendUdpIntRow(std::string& to, const UdpIntEvent& e)
{
    CsvLine line(to);
    // Event times are written as they arrive; unlike in the sample rows, no origin is subtracted
    // here.
    line.number(e.time);
    line.number(std::int64_t{e.value});
    line.textField(e.fromAddress);
    line.textField(e.port);
    line.end();
}

void appendUdpStringRow(std::string& to, const UdpStringEvent& e)
{
    CsvLine line(to);
    line.number(e.time);
    // Received text may hold commas or line breaks, so it goes through the quoting and stays one
    // field.
    line.textField(e.data);
    line.textField(e.fromAddress);
    line.textField(e.port);
    line.end();
}

void appendCalibrationRow(std::string& to, const CalibrationEvent& e)
{
    CsvLine line(to);
    line.number(e.time);
    line.number(e.sendTime);
    line.number(e.h);
    line.number(e.v);
    line.number(e.s);
    line.textField(e.fromAddress);
    line.textField(e.port);
    line.end();
}

DateTimeTexts dateTimeTexts(const platform::LocalTime& moment)
{
    char year[16];
    std::snprintf(year, sizeof year, "%04d", moment.year);
    // Fixed widths make names sort by time: 9:05:02 becomes 090502, and 7 March ends the date with
    // 0307.
    return {year + twoDigits(moment.month) + twoDigits(moment.day),
            twoDigits(moment.hour) + twoDigits(moment.minute) + twoDigits(moment.second)};
}

std::filesystem::path dataBaseFolder()
{
    // The list order is the priority; the first variable with a non-empty value wins.
    for (const char* name : {"OCUMETRA_STORE", "USERPROFILE", "HOME"}) {
        if (auto value = nonEmptyVariable(name)) {
            return *value;
        }
    }
    return {};
}

std::optional<std::filesystem::path> dataFolder(const std::filesystem::path& base,
                                                const std::string& date, std::string* error)
{
    // Gives each failure one exit and lets callers pass a null error.
    const auto fail = [error](std::string why) -> std::optional<std::filesystem::path> {
        if (error != nullptr) {
            *error = std::move(why);
        }
        return std::nullopt;
    };
    std::error_code ec;
    // An empty base skips these checks and leaves the path below relative to the current folder.
    if (!base.empty()) {
        // The error_code overload doesn't throw; a failed lookup shows in the status tested next.
        const auto status = std::filesystem::status(base, ec);
        if (!std::filesystem::exists(status)) {
            return fail("the folder " + base.string() + " does not exist");
        }
        if (!std::filesystem::is_directory(status)) {
            return fail(base.string() + " is not a folder");
        }
    }
    std::filesystem::path folder = base / "Ocumet" / "DATA" / date;
    std::error_code createError;
    std::filesystem::create_directories(folder, createError);
    // Success is judged by the folder being there, not by create_directories, which returns false
    // for one that already exists. createError only adds the reason to the message.
    if (!std::filesystem::is_directory(folder, ec)) {
        return fail("cannot create " + folder.string() +
                    (createError ? " (" + createError.message() + ")" : std::string()));
    }
    return folder;
}

} // namespace ocu
