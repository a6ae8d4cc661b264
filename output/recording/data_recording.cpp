// SPDX-License-Identifier: GPL-3.0-or-later
// CSV data files of one run.
#include "output/recording/data_recording.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <ostream>
#include <system_error>

namespace ocu {
namespace {

// One line of a CSV file, built in a buffer that is reused for every row, so that a
// file of a million rows costs one small allocation.
class CsvLine
{
public:
    // Goes through to_chars, so the decimal separator is a point whatever the locale. Six decimals
    // are written even when they are zeros: 0.5 becomes 0.500000.
    void number(double value)
    {
        separate();
        char digits[400]; // fixed notation of DBL_MAX needs 316
        const auto result =
            std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, 6);
        // to_chars writes no terminating zero, so the end of the digits is known from result.ptr
        // alone.
        text.append(digits, result.ptr);
    }
    // The longest value, the most negative 64-bit number, takes 20 characters with its sign, so 24
    // leave room.
    void number(std::int64_t value)
    {
        separate();
        char digits[24];
        const auto result = std::to_chars(digits, digits + sizeof digits, value);
        text.append(digits, result.ptr);
    }
    void textField(std::string_view value)
    {
        separate();
        appendCsvText(text, value);
    }
    // Ends the line, writes it and starts the next one.
    void flushTo(std::ostream& out)
    {
        // Clearing matters as much as writing: separate() takes an empty buffer as the start of a
        // row.
        text.push_back('\n');
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        text.clear();
    }

    // Static, so that csvTextField() shares the quoting without building a line. For example a,"b"
    // is written as "a,""b""". Inner quotes are doubled and the outer ones come as a pair, so a
    // field adds an even number of quotes, the parity completeRowsLength() counts on.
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
    // Called before a field is appended. The start of a row is told by the empty buffer, so the
    // first field of a row must not be an empty text; the rows below begin with a time.
    void separate()
    {
        if (!text.empty()) {
            text.push_back(',');
        }
    }

    std::string text;
};

// The difference of two 64-bit stamps as a distance, in double. The subtraction wraps
// instead of overflowing for stamps of opposite sign far apart.
double stampDistance(std::int64_t a, std::int64_t b)
{
    // Unsigned arithmetic is defined for every pair of values: 5 - 8 wraps to 2^64 - 3, which
    // reads back as -3 and ends as the distance 3.0.
    const auto diff =
        static_cast<std::int64_t>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
    // Converted before the sign is dropped, because the most negative 64-bit value has no positive
    // counterpart in the integer type.
    return std::fabs(static_cast<double>(diff));
}

// Unlike stampDistance() this keeps the sign and stays an exact integer: 7 against 10 gives -3.
std::int64_t stampDifference(std::int64_t a, std::int64_t b)
{
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
}

// The header goes out unquoted, so its commas are the column borders. Its names must stand in the
// order in which the row code appends the fields.
void writeHeader(std::ostream& out, std::string_view header)
{
    out.write(header.data(), static_cast<std::streamsize>(header.size()));
    out.put('\n');
}

// The row of s, with f as the first sample of the file: time and frame id count from f, so the
// first row holds 0 in both, while sequence is written as it is.
void gazeRow(CsvLine& line, const OutputSample& s, const OutputSample& f)
{
    // A distance of 8333333 is written as 0.008333.
    line.number(stampDistance(s.cameraTime, f.cameraTime) / 1e9);
    line.number(s.outX);
    line.number(s.outY);
    line.number(s.outPupil);
    line.number(s.outOpenRatio);
    // The braces choose the integer overload; a 32-bit integer passed bare would fit both
    // overloads equally well and not compile.
    line.number(std::int64_t{s.method});
    line.number(std::int64_t{s.outMode});
    line.number(stampDifference(s.cameraFrameId, f.cameraFrameId));
    line.number(s.sequence);
}

// Fills one group of four columns in the order cax, cay, oax, oay of the development header.
void angles(CsvLine& line, const MethodGaze& gaze)
{
    line.number(gaze.cam.x);
    line.number(gaze.cam.y);
    line.number(gaze.obj.x);
    line.number(gaze.obj.y);
}

// Writes one file; false when it cannot be opened or a write failed.
template <class Writer> bool writeFile(const std::filesystem::path& file, Writer&& write)
{
    // Binary mode keeps the line ends a bare LF on every platform; trunc replaces the content of a
    // file with the same name.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out.is_open()) {
        return false;
    }
    write(out);
    // Closing flushes what is still buffered, so a full disk may show only here. The state is
    // therefore tested after the close, not before it.
    out.close();
    return !out.fail();
}

// Turns an empty value into no value, which lets dataBaseFolder() go on to the next name.
std::optional<std::string> nonEmptyVariable(const char* name)
{
    auto value = platform::environmentVariable(name);
    if (value && value->empty()) {
        return std::nullopt;
    }
    return value;
}

// Pads but never cuts: 7 gives 07, 123 stays 123.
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

void writeGazeData(std::ostream& out, const SampleSource& samples)
{
    writeHeader(out, "time,x,y,pupil,openratio,method,mode,Frame,Counter");
    if (samples.count <= 0) {
        return;
    }
    // A copy, so that the reference point does not depend on what later calls of at() do with the
    // storage behind their result.
    const OutputSample first = samples.at(0);
    CsvLine line;
    for (std::int64_t i = 0; i < samples.count; ++i) {
        gazeRow(line, samples.at(i), first);
        line.flushTo(out);
    }
}

void writeDevelopmentData(std::ostream& out, const SampleSource& samples,
                          std::int64_t perfFrequency)
{
    // The pc group of four angle columns appears twice, and no rc group: the layout that
    // readers of these files expect.
    writeHeader(out, "time,cpu_time,PupilCenterX,PupilCenterY,PupilRadius,ReflectionCenterX,"
                     "ReflectionCenterY,ReflectionWidth,ReflectionHeight,a,b,c,d,e,"
                     "pc_cax,pc_cay,pc_oax,pc_oay,pr_cax,pr_cay,pr_oax,pr_oay,"
                     "pc_cax,pc_cay,pc_oax,pc_oay,Frame,Counter");
    if (samples.count <= 0) {
        return;
    }
    const OutputSample first = samples.at(0);
    // Must not be 0, the default in DataFileInputs: cpu_time would then be infinite wherever the
    // ticks differ from the first sample's.
    const double frequency = static_cast<double>(perfFrequency);
    CsvLine line;
    for (std::int64_t i = 0; i < samples.count; ++i) {
        const OutputSample& s = samples.at(i);
        line.number(stampDistance(s.cameraTime, first.cameraTime) / 1e9);
        line.number(stampDistance(s.hostTicks, first.hostTicks) / frequency);
        line.number(s.pupil.centerX);
        line.number(s.pupil.centerY);
        line.number(s.pupil.majorAxis);
        line.number(s.reflection.centerX);
        line.number(s.reflection.centerY);
        line.number(s.reflection.width);
        line.number(s.reflection.height);
        // Columns a to e, in this order.
        line.number(s.pupil.coefXY);
        line.number(s.pupil.coefYY);
        line.number(s.pupil.coefX);
        line.number(s.pupil.coefY);
        line.number(s.pupil.coef1);
        angles(line, s.pcGaze);
        angles(line, s.prGaze);
        // Fills the repeated pc group of the header; without it Frame and Counter would land four
        // columns too early.
        angles(line, s.pcGaze);
        line.number(stampDifference(s.cameraFrameId, first.cameraFrameId));
        line.number(s.sequence);
        line.flushTo(out);
    }
}

void writeUdpIntEvents(std::ostream& out, const std::deque<UdpIntEvent>& events)
{
    writeHeader(out, "time,data,fromAddress,port");
    CsvLine line;
    for (const UdpIntEvent& e : events) {
        line.number(e.time);
        line.number(std::int64_t{e.value});
        line.textField(e.fromAddress);
        line.textField(e.port);
        line.flushTo(out);
    }
}

void writeUdpStringEvents(std::ostream& out, const std::deque<UdpStringEvent>& events)
{
    writeHeader(out, "time,data,fromAddress,port");
    CsvLine line;
    for (const UdpStringEvent& e : events) {
        line.number(e.time);
        // Received text may hold commas or line breaks, so it has to go through the quoting.
        line.textField(e.data);
        line.textField(e.fromAddress);
        line.textField(e.port);
        line.flushTo(out);
    }
}

void writeCalibrationEvents(std::ostream& out, const std::deque<CalibrationEvent>& events)
{
    writeHeader(out, "time,send_time,h,v,s,fromAddress,port");
    CsvLine line;
    for (const CalibrationEvent& e : events) {
        line.number(e.time);
        line.number(e.sendTime);
        line.number(e.h);
        line.number(e.v);
        line.number(e.s);
        line.textField(e.fromAddress);
        line.textField(e.port);
        line.flushTo(out);
    }
}

// Month 3 and day 7 end the date as 0307, and 9:05:02 gives 090502. The fixed widths let names
// sort by time, and markRecovered() looks for six leading digits in a file's stem.
DateTimeTexts dateTimeTexts(const platform::LocalTime& moment)
{
    char year[16];
    std::snprintf(year, sizeof year, "%04d", moment.year);
    return {year + twoDigits(moment.month) + twoDigits(moment.day),
            twoDigits(moment.hour) + twoDigits(moment.minute) + twoDigits(moment.second)};
}

std::filesystem::path dataBaseFolder()
{
    // The order of the names is their priority.
    for (const char* name : {"OCUMETRA_STORE", "USERPROFILE", "HOME"}) {
        if (auto value = nonEmptyVariable(name)) {
            return *value;
        }
    }
    return {};
}

std::optional<std::filesystem::path> dataFolder(const std::filesystem::path& base,
                                                const std::string& date)
{
    std::filesystem::path folder = base / "Ocumet" / "DATA" / date;
    std::error_code ec;
    // The result is not used, since it is also false when the folder was already there; the
    // is_directory() test below decides.
    std::filesystem::create_directories(folder, ec);
    if (!std::filesystem::is_directory(folder, ec)) {
        return std::nullopt;
    }
    return folder;
}

std::vector<std::filesystem::path> writeDataFiles(const DataFileInputs& inputs,
                                                  const std::filesystem::path& base,
                                                  const DateTimeTexts& when)
{
    std::vector<std::filesystem::path> written;
    // The folder is asked for once per file, so that a folder removed or made writable
    // in between does not decide for every file at once.
    const auto attempt = [&](const char* suffix, const auto& write) {
        const auto folder = dataFolder(base, when.date);
        if (!folder) {
            return;
        }
        // All files of a run share the same time text, for example 090502.csv beside
        // 090502dev.csv.
        const std::filesystem::path file = *folder / (when.time + suffix);
        if (writeFile(file, write)) {
            written.push_back(file);
        }
    };

    // The two sample files depend on their switches alone, so a run without samples still leaves a
    // file with just its header. The event logs below are skipped when empty.
    if (inputs.output.IsSave) {
        attempt(".csv", [&](std::ostream& out) { writeGazeData(out, inputs.samples); });
    }
    if (inputs.output.IsSaveDev) {
        attempt("dev.csv", [&](std::ostream& out) {
            writeDevelopmentData(out, inputs.samples, inputs.perfFrequency);
        });
    }
    if (!inputs.logs.udpInt.empty()) {
        attempt("ui.csv", [&](std::ostream& out) { writeUdpIntEvents(out, inputs.logs.udpInt); });
    }
    if (!inputs.logs.udpString.empty()) {
        attempt("us.csv",
                [&](std::ostream& out) { writeUdpStringEvents(out, inputs.logs.udpString); });
    }
    if (!inputs.logs.calibration.empty()) {
        attempt("cal.csv",
                [&](std::ostream& out) { writeCalibrationEvents(out, inputs.logs.calibration); });
    }
    return written;
}

std::vector<std::filesystem::path> writeDataFiles(const DataFileInputs& inputs)
{
    // One moment serves folder and file names, so a shutdown across midnight does not spread its
    // files over two folders.
    return writeDataFiles(inputs, dataBaseFolder(), dateTimeTexts(platform::localTime()));
}

} // namespace ocu
