// SPDX-License-Identifier: GPL-3.0-or-later
#include "apps/quality/quality_tool.h"

#include "gaze/fixation_tracker.h"
#include "gaze/sample_history.h"
#include "output/recording/data_file_layout.h"
#include "platform/kernel/numbers.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <istream>
#include <ostream>
#include <string_view>

namespace ocu::qualitytool {
namespace {

// Turns the named CSV files into sets of figures and prints them as a table or a JSON array. run
// parses the whole command line first, then sends each file through readGazeFile, which yields
// rows or a reason for refusal, and on to fileFigures. There the rows take two forms with matching
// indices, points for the figures and a sample history for the fixation tracker, so a fixation's
// start and end in the history also select its points. A refused file sets the status to 2 while
// the remaining files are still processed.
constexpr const char* kUsage =
    "usage: ocumetra-quality [--json] [--fixation-duration S] [--fixation-range-deg D]\n"
    "                        [--fixation-range-pixel P] FILE.csv...\n"
    "Data loss, effective sampling rate and precision (RMS sample-to-sample, STD, BCEA)\n"
    "over the fixations of recorded gaze data files.\n";

// Keeps empty fields, so the count is one more than the number of commas: "1,,3" gives three
// fields and an empty line gives one. The views point into the caller's line and are valid only
// while that line is unchanged.
std::vector<std::string_view> splitFields(std::string_view line)
{
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = line.find(',', start);
        // After the last comma, find returns npos and the length becomes huge; substr clips it to
        // the end of the line.
        fields.push_back(line.substr(start, comma - start));
        if (comma == std::string_view::npos) {
            return fields;
        }
        start = comma + 1;
    }
}

// The last member is the pupil flag: any value other than exactly 0 counts as a pupil.
quality::GazePoint pointOf(const GazeRow& row)
{
    return {row.time, row.frame, row.x, row.y, row.pupil != 0.0};
}

// JSON has no notation for NaN or infinity, so a figure that is not finite becomes null.
std::string number(double value, int decimals)
{
    if (!std::isfinite(value)) {
        return "null";
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// JSON string: the file name as given, with quotes, backslashes and control bytes escaped.
std::string jsonString(const std::string& text)
{
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
            out += escape;
        } else {
            // Bytes from 0x80 up also come here and pass unchanged, so a UTF-8 name keeps its
            // encoding.
            out += c;
        }
    }
    return out + "\"";
}

void printTable(std::ostream& out, const std::vector<std::pair<std::string, FileFigures>>& files)
{
    char line[512];
    std::snprintf(line, sizeof line, "%-28s %9s %9s %7s %9s %9s %9s %9s %10s  %s\n", "file",
                  "frames", "valid", "loss_%", "rate_hz", "fixations", "rms_s2s", "std", "bcea",
                  "unit");
    out << line;
    for (const auto& [name, f] : files) {
        // dataLoss is a fraction and is shown as a percentage here, 0.05 as 5.00, whereas
        // printJson writes the fraction itself.
        std::snprintf(line, sizeof line,
                      "%-28s %9lld %9lld %7.2f %9.2f %9lld %9.4f %9.4f %10.5f  %s\n", name.c_str(),
                      static_cast<long long>(f.whole.frames),
                      static_cast<long long>(f.whole.validSamples), 100.0 * f.whole.dataLoss,
                      f.whole.effectiveRate, static_cast<long long>(f.fixations),
                      f.fixationFigures.precision.rmsS2S, f.fixationFigures.precision.std,
                      f.fixationFigures.precision.bcea, f.unit.c_str());
        out << line;
    }
}

void printJson(std::ostream& out, const std::vector<std::pair<std::string, FileFigures>>& files)
{
    out << "[";
    for (std::size_t i = 0; i < files.size(); ++i) {
        const auto& [name, f] = files[i];
        const quality::Precision& p = f.fixationFigures.precision;
        out << (i ? ",\n " : "\n ") << "{\"file\": " << jsonString(name) << ", \"rows\": " << f.rows
            << ", \"frames\": " << f.whole.frames << ", \"valid_samples\": " << f.whole.validSamples
            << ", \"data_loss\": " << number(f.whole.dataLoss, 6)
            << ", \"effective_rate_hz\": " << number(f.whole.effectiveRate, 6)
            << ", \"fixations\": " << f.fixations << ", \"fixation_samples\": " << p.samples
            << ", \"rms_s2s\": " << number(p.rmsS2S, 6) << ", \"std\": " << number(p.std, 6)
            << ", \"std_x\": " << number(p.stdX, 6) << ", \"std_y\": " << number(p.stdY, 6)
            << ", \"bcea\": " << number(p.bcea, 6) << ", \"unit\": " << jsonString(f.unit) << "}";
    }
    // With no files this closes the bracket at once, giving [], which is still a valid array.
    out << (files.empty() ? "]\n" : "\n]\n");
}

} // namespace

std::optional<std::vector<GazeRow>> readGazeFile(std::istream& in, std::string& error)
{
    std::string header;
    std::string_view expected = dataFileHeader(DataFileKind::Gaze);
    // getline drops the newline from the line it reads, so the expected header must lose its own
    // line ending before the two are compared.
    while (!expected.empty() && (expected.back() == '\n' || expected.back() == '\r')) {
        expected.remove_suffix(1);
    }
    if (!std::getline(in, header)) {
        error = "empty file, not a gaze data file";
        return std::nullopt;
    }
    if (!header.empty() && header.back() == '\r') {
        header.pop_back();
    }
    if (header != expected) {
        error = "not a gaze data file: the header is not \"" + std::string(expected) + "\"";
        return std::nullopt;
    }
    std::vector<GazeRow> rows;
    std::string line;
    std::int64_t lineNumber = 1;
    while (std::getline(in, line)) {
        ++lineNumber;
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        const auto fields = splitFields(line);
        // A blank line between rows has one field and therefore rejects the whole file. The
        // newline that ends the last row does no harm, because getline then finds nothing more to
        // read.
        if (fields.size() != 9) {
            error = "line " + std::to_string(lineNumber) + ": " + std::to_string(fields.size()) +
                    " fields where a gaze row has 9";
            return std::nullopt;
        }
        double values[7];
        for (int k = 0; k < 7; ++k) {
            const auto v = platform::parseNumber(fields[static_cast<std::size_t>(k)]);
            if (!v) {
                error = "line " + std::to_string(lineNumber) + ": field " + std::to_string(k + 1) +
                        " is not a number";
                return std::nullopt;
            }
            values[k] = *v;
        }
        // Parsed as integers and not through the double array above, since a double holds whole
        // numbers exactly only up to 2^53.
        const auto frame = platform::parseInteger(fields[7], -(1LL << 62), 1LL << 62);
        const auto counter = platform::parseInteger(fields[8], -(1LL << 62), 1LL << 62);
        if (!frame || !counter) {
            error = "line " + std::to_string(lineNumber) + ": Frame and Counter are whole numbers";
            return std::nullopt;
        }
        rows.push_back({values[0], values[1], values[2], values[3], values[4],
                        static_cast<std::int32_t>(values[5]), static_cast<std::int32_t>(values[6]),
                        *frame, *counter});
    }
    // The loop ends both at the end of the file and on a read failure; without this test a failed
    // read would pass as a shorter recording.
    if (in.bad()) {
        error = "read error";
        return std::nullopt;
    }
    return rows;
}

FileFigures fileFigures(const std::vector<GazeRow>& rows, const Calibration_Parameter& rules)
{
    FileFigures f;
    f.rows = static_cast<std::int64_t>(rows.size());
    std::vector<quality::GazePoint> points;
    points.reserve(rows.size());
    for (const GazeRow& row : rows) {
        points.push_back(pointOf(row));
    }
    f.whole = quality::stretchFigures(points);

    // The time line's fixation rules run on a history of the rows.
    const std::int64_t segments =
        static_cast<std::int64_t>(rows.size()) / SampleHistory::kSegmentSize + 1;
    // The count is the number of full segments plus one, which leaves room for a partly filled
    // last segment and gives an empty file one segment.
    SampleHistory history(segments);
    for (const GazeRow& row : rows) {
        OutputSample s;
        // Only the presence of a pupil is carried over: the extent is 1 or 0, not the recorded
        // size.
        s.pupil.extentX = row.pupil != 0.0 ? 1.0 : 0.0;
        s.outX = row.x;
        s.outY = row.y;
        s.outMode = row.mode;
        s.method = row.method;
        // Scales by 1e9 and rounds, because truncating could lose one unit when the product falls
        // just below a whole number; 1.002 becomes 1002000000.
        s.cameraTime = static_cast<std::int64_t>(std::llround(row.time * 1e9));
        s.cameraFrameId = row.frame;
        history.append(s);
    }
    FixationTracker tracker;
    // The tracker starts after entry 0, as it does on a live history: give it a row
    // before the first so that the first row is examined too.
    tracker.lastIndex = -1;
    tracker.update(history, rules, history.size() - 1);
    std::vector<Fixation> fixations(tracker.completed.begin(), tracker.completed.end());
    // A fixation still running at the last row is held in current, not in completed. It counts
    // only if it lasted longer than the threshold; one exactly as long is left out.
    if (tracker.current.duration > rules.FixationDuration) {
        fixations.push_back(tracker.current);
    }
    quality::FigureAccumulator pool;
    int unit = -1;
    for (const Fixation& fixation : fixations) {
        // One history entry was appended per row, in order, so startIndex is valid for points and
        // rows too. endIndex is inclusive, hence the + 1: indices 10 to 14 select five points.
        const auto first = points.begin() + fixation.startIndex;
        pool.add(std::span<const quality::GazePoint>(
            first, first + (fixation.endIndex - fixation.startIndex + 1)));
        const int mode = rows[static_cast<std::size_t>(fixation.startIndex)].mode;
        // -1 means no fixation seen yet and -2 means differing modes. Modes 0, 0, 1 take unit
        // through 0 and 0 to -2, where a further 1 leaves it. Only the mode of a fixation's first
        // row is looked at.
        unit = unit == -1 || unit == mode ? mode : -2;
    }
    f.fixations = pool.stretches();
    f.fixationFigures = pool.result();
    // Without fixations, or with a single mode outside 0 to 2, neither branch applies and the unit
    // keeps its default "none".
    if (unit == -2) {
        f.unit = "mixed";
    } else if (unit >= 0 && unit <= 2) {
        f.unit = quality::unitName(static_cast<quality::Unit>(unit));
    }
    return f;
}

int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    bool json = false;
    Calibration_Parameter rules;
    std::vector<std::string> files;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Takes effect as soon as it is reached, so file names before it are not processed, but a
        // bad option before it still ends the run with 2.
        if (arg == "--help" || arg == "-h") {
            out << kUsage;
            return 0;
        }
        if (arg == "--json") {
            json = true;
        } else if (arg == "--fixation-duration" || arg == "--fixation-range-deg" ||
                   arg == "--fixation-range-pixel") {
            // An option at the end of the command line has no value and is treated like one that
            // does not parse.
            const auto value =
                i + 1 < args.size() ? platform::parseNumber(args[i + 1]) : std::nullopt;
            // Written as a negated comparison so that NaN is refused along with zero and negative
            // numbers.
            if (!value || !(*value > 0.0)) {
                err << "ocumetra-quality: " << arg << " needs a positive number\n" << kUsage;
                return 2;
            }
            (arg == "--fixation-duration"    ? rules.FixationDuration
             : arg == "--fixation-range-deg" ? rules.FixationRangeAngle
                                             : rules.FixationRangePixel) = *value;
            // Skips the value, which would otherwise be taken for a file name on the next pass.
            ++i;
        } else if (arg.rfind("--", 0) == 0) {
            err << "ocumetra-quality: unknown option '" << arg << "'\n" << kUsage;
            return 2;
        } else {
            // Only a leading "--" marks an unknown option, so an argument such as "-x" is taken as
            // a file name. Files are opened after the loop, so options placed behind them still
            // apply.
            files.push_back(arg);
        }
    }
    if (files.empty()) {
        err << "ocumetra-quality: no file given\n" << kUsage;
        return 2;
    }
    int status = 0;
    std::vector<std::pair<std::string, FileFigures>> figures;
    for (const std::string& name : files) {
        // Binary mode leaves line endings untouched on every platform; readGazeFile removes a
        // carriage return itself.
        std::ifstream in(name, std::ios::binary);
        if (!in) {
            err << "ocumetra-quality: " << name << ": cannot be opened\n";
            status = 2;
            continue;
        }
        std::string error;
        const auto rows = readGazeFile(in, error);
        if (!rows) {
            err << "ocumetra-quality: " << name << ": " << error << "\n";
            status = 2;
            continue;
        }
        figures.emplace_back(name, fileFigures(*rows, rules));
    }
    // JSON is printed even when no file could be used, so its reader still gets an array; the
    // table is left out then.
    if (json) {
        printJson(out, figures);
    } else if (!figures.empty()) {
        printTable(out, figures);
    }
    return status;
}

} // namespace ocu::qualitytool
