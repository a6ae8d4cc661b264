// SPDX-License-Identifier: GPL-3.0-or-later
// ocumetra-export: reads a run's data files completely and checks them, builds the BIDS
// files in a staging folder beside the output folder, and only then moves them in.
#include "apps/export/export_tool.h"

#include "gaze/fixation_tracker.h"
#include "gaze/output_sample.h"
#include "output/recording/data_file_layout.h"
#include "output/recording/run_description.h"
#include "settings/settings_groups.h"

#include <nlohmann/json.hpp>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <set>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace ocu::exporter {
namespace {

using Json = nlohmann::ordered_json;

// Shown only for a UsageError. A refusal because of a file's content gets its message alone, since
// the usage would not help there.
constexpr const char* kUsage =
    "usage: ocumetra-export --bids OUT --subject S [--session X] [--task T] "
    "[--eye right|left] RUN...\n"
    "  RUN: a run's gaze data file (HHMMSS.csv, HHMMSS_recovered.csv, HHMMSS.csv.part)\n"
    "       or its path without the suffix (.../YYYYMMDD/HHMMSS)\n";

// Every refusal: the message names the file and the reason.
struct ExportError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// A command line that does not fit the grammar: the message and the usage.
struct UsageError : ExportError
{
    using ExportError::ExportError;
};

// Being noreturn, it can end a branch of a function that has to return a value. The path in front
// of the reason is what tells the user which of several runs was refused.
[[noreturn]] void fail(const fs::path& file, const std::string& why)
{
    throw ExportError(file.string() + ": " + why);
}

// What the command line asks for. An empty session means that the names and folders have no
// session level, while the subject has no default and must be given.
struct Options
{
    fs::path out;
    std::string subject;
    std::string session;
    std::string task = "eyetracking";
    std::string eye = "right";
    std::vector<std::string> runs;
};

// The ranges are spelled out so that the locale has no say. Hyphens and underscores are refused
// because the file names use them as separators: sub-01_ses-2 could otherwise be split in the
// wrong place.
bool isLabel(const std::string& text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    });
}

// Options and runs may come in any order, and a repeated option keeps its last value. The labels
// are checked only after the loop, when it is known which of them were given.
Options parseOptions(const std::vector<std::string>& args)
{
    Options o;
    bool haveOut = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Moves the shared index on, so the loop does not see the value as an argument of its own.
        // The text passed in completes the message, as in "--subject needs a subject label".
        const auto value = [&](const char* what) -> std::string {
            if (i + 1 >= args.size()) {
                throw UsageError(a + " needs " + what);
            }
            return args[++i];
        };
        if (a == "--bids") {
            o.out = value("the output folder");
            haveOut = true;
        } else if (a == "--subject") {
            o.subject = value("a subject label");
        } else if (a == "--session") {
            o.session = value("a session label");
        } else if (a == "--task") {
            o.task = value("a task label");
        } else if (a == "--eye") {
            o.eye = value("right or left");
            if (o.eye != "right" && o.eye != "left") {
                throw UsageError("--eye takes right or left, not \"" + o.eye + "\"");
            }
        } else if (a.starts_with("--")) {
            throw UsageError("unknown option " + a);
        } else {
            // Only two dashes mark an option, so a name that starts with a single dash is taken as
            // a run and later refused if no such file exists.
            o.runs.push_back(a);
        }
    }
    if (!haveOut || o.out.empty()) {
        throw UsageError("--bids OUT is required");
    }
    if (o.subject.empty()) {
        throw UsageError("--subject is required");
    }
    for (const auto& [name, label] :
         {std::pair{"--subject", &o.subject}, std::pair{"--session", &o.session},
          std::pair{"--task", &o.task}}) {
        // Only the session may be empty. Comparing through a string_view compares the characters,
        // where two plain literals would be compared by address.
        if ((name != std::string_view("--session") || !label->empty()) && !isLabel(*label)) {
            throw UsageError(std::string(name) + " takes letters and digits only, not \"" + *label +
                             "\"");
        }
    }
    if (o.runs.empty()) {
        throw UsageError("no RUN given");
    }
    return o;
}

// ---- reading the run's files

std::string readWhole(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        fail(path, std::string("cannot be read (") + std::strerror(errno) + ")");
    }
    // The file is held in memory as a whole, because readCsv looks one character ahead for doubled
    // quotes and has to know where the last complete line ended.
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

using Fields = std::span<const std::string>;
using RowVisitor = std::function<void(std::size_t row, Fields fields)>;

// The rows of a data file below its header, each split into fields (a field between
// double quotes may hold commas, quotes doubled and line breaks). A last line without its
// line break is a file cut short: refused, unless `cutLast` (a ".part" still being
// recovered), when it is dropped. `visit` sees each row (counted from 1) in turn.
void readCsv(const fs::path& path, std::string_view header, bool cutLast, const RowVisitor& visit)
{
    std::string text = readWhole(path);
    // Tested before the header, so a binary file is named as such and its bytes are not taken for
    // a wrong first line.
    if (text.find('\0') != std::string::npos) {
        fail(path, "not a data file of this tracker (binary content)");
    }
    // The header passed in has to end with its line break, which is cut off here to compare it
    // with the first line alone.
    const std::string_view head = header.substr(0, header.size() - 1); // without '\n'
    const std::size_t firstBreak = text.find('\n');
    if (text.compare(0, firstBreak == std::string::npos ? text.size() : firstBreak, head) != 0) {
        // A file that ends in the middle of the right header was cut short and is reported so. Any
        // other first line means that it is a different kind of file.
        if (firstBreak == std::string::npos && !text.empty() &&
            std::string_view(head).starts_with(text)) {
            fail(path, "truncated: the header line is incomplete");
        }
        fail(path,
             "not the expected data file: its first line is not \"" + std::string(head) + "\"");
    }
    if (firstBreak == std::string::npos) {
        // The header is complete but nothing follows it. For a ".part" file this is a file with no
        // rows yet, and visit is not called.
        if (cutLast) {
            return;
        }
        fail(path, "truncated: the header line has no line break");
    }
    std::size_t rows = 0;
    // The fields of the row under way, their strings reused from row to row.
    std::vector<std::string> fields;
    // How many fields the current row has. The vector keeps the size of the longest row so far, so
    // only its first count strings belong to this row, and the span given to visit covers just
    // those.
    std::size_t count = 0;
    std::string field;
    // Swapping hands the finished text over and gets an old string back, whose memory the next
    // field reuses. For the same reason a visitor must copy what it keeps: the strings change with
    // the next row.
    const auto endField = [&] {
        if (fields.size() <= count) {
            fields.emplace_back();
        }
        fields[count].swap(field);
        field.clear();
        ++count;
    };
    // These three carry the scan from character to character: whether it is between quotes,
    // whether a quote here would open a field, and where the last complete row ended.
    bool quoted = false;
    bool atFieldStart = true;
    std::size_t lineStart = firstBreak + 1;
    for (std::size_t i = firstBreak + 1; i < text.size(); ++i) {
        const char c = text[i];
        // Between quotes commas and line breaks are content. The row 1,"a,""b""" gives two fields,
        // 1 and a,"b": each doubled quote adds one, and the single one at the end closes the
        // field.
        if (quoted) {
            if (c == '"') {
                if (i + 1 < text.size() && text[i + 1] == '"') {
                    field += '"';
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                field += c;
            }
            continue;
        }
        // A quote opens a quoted field only as its first character; further on it is kept as an
        // ordinary character.
        if (c == '"' && atFieldStart) {
            quoted = true;
            atFieldStart = false;
        } else if (c == ',') {
            endField();
            atFieldStart = true;
        } else if (c == '\n') {
            // Lines ending in CR LF are accepted too. Without this the last field would keep the
            // CR, and the number checks would refuse it.
            if (!field.empty() && field.back() == '\r') {
                field.pop_back();
            }
            endField();
            // Rows are counted by their ends and not by line breaks in the file, so with a line
            // break inside a quoted field the row number in a message is below the line number an
            // editor shows.
            visit(++rows, Fields(fields.data(), count));
            count = 0;
            atFieldStart = true;
            lineStart = i + 1;
        } else {
            field += c;
            atFieldStart = false;
        }
    }
    // Since lineStart moves only after a complete row, this also catches a file that ends inside
    // quotes. With cutLast the fields gathered so far are dropped, as visit never sees them.
    if (lineStart < text.size()) {
        if (!cutLast) {
            fail(path, "truncated: the last line (row " + std::to_string(rows + 1) +
                           ") has no line break");
        }
    }
}

// The whole text must be one finite number. std::from_chars does not depend on the locale and
// takes no leading blank or plus sign. "inf" and "nan" would parse, so they are refused by the
// test for a finite value.
double toDouble(const fs::path& path, std::size_t row, const std::string& text)
{
    double value = 0.0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
        fail(path, "row " + std::to_string(row) + ": \"" + text + "\" is not a number");
    }
    return value;
}

// A number beyond 64 bits is refused as well, and "12.5" fails because reading stops at the point
// before the end of the text.
std::int64_t toInteger(const fs::path& path, std::size_t row, const std::string& text)
{
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) {
        fail(path, "row " + std::to_string(row) + ": \"" + text + "\" is not an integer");
    }
    return value;
}

// Each visitor calls this first, because it then takes fields by index, which would go past the
// end of a short row.
void expectFields(const fs::path& path, std::size_t row, Fields f, std::size_t count)
{
    if (f.size() != count) {
        fail(path, "row " + std::to_string(row) + " has " + std::to_string(f.size()) +
                       " fields instead of " + std::to_string(count));
    }
}

// Bounds of a plausible run: a month, and a gap of a day at 1000 frames per second.
constexpr double kMaxRunSeconds = 31.0 * 24 * 3600;
// Also bounds the output, since exportSegment writes one row for every frame missing in a gap: 24
// * 3600 * 1000 = 86,400,000.
constexpr std::int64_t kMaxFrameGap = 86'400'000;

// One line of the gaze file. The texts are kept beside the numbers so that the samples are
// exported digit for digit as recorded; the numbers serve the checks, the gap times and the
// fixations.
struct GazeRow
{
    std::string time, x, y, pupil; // the texts as the gaze file holds them
    double t = 0.0;
    double xValue = 0.0;
    double yValue = 0.0;
    bool pupilFound = true;
    std::string pupilMm; // the development file's pupil_size, when it has one
    std::int32_t method = 0;
    std::int32_t mode = 0;
    std::int64_t frame = 0;
    std::int64_t counter = 0;
};

// One line of the events file, with the onset in seconds on the clock of the samples. The duration
// is text because a moment has none and says n/a.
struct Event
{
    double onset = 0.0;
    std::string duration = "n/a";
    std::string type;
    std::string message = "n/a";
};

// Where a run's files are and under which names.
struct RunFiles
{
    std::string given; // the argument
    fs::path folder;
    std::string time; // HHMMSS
    fs::path gaze;
    bool recovered = false; // "_recovered" files or ".part" files
    bool partial = false;   // ".part": last incomplete line dropped
    std::optional<fs::path> development, udpInt, udpString, calibration, info;
};

// All that is known of one run once readRun has checked it. The exporter only reads it.
struct Run
{
    RunFiles files;
    std::optional<RunDescription> info;
    std::vector<GazeRow> rows;
    std::vector<Event> events; // network events and calibration figures, any order
    bool pupilInMm = false;    // the development file holds the pupil size in mm
};

// Looks at the first six characters only. What follows them is judged by locate.
bool sixDigits(std::string_view text)
{
    return text.size() >= 6 &&
           std::all_of(text.begin(), text.begin() + 6, [](char c) { return c >= '0' && c <= '9'; });
}

// The file of `suffix` ("dev.csv", ...) in the same naming variant as the gaze file, or
// another variant when that one is missing.
std::optional<fs::path> companion(const RunFiles& r, const std::string& suffix)
{
    // For the time 101530 and the suffix "dev.csv" the base is 101530dev, so the names tried are
    // 101530dev.csv and its two variants.
    const std::string base = r.time + suffix.substr(0, suffix.size() - 4); // without ".csv"
    std::vector<std::string> names;
    // The variant of the gaze file comes first, since files of the same variant were most likely
    // left by the same ending of the run. The first name that exists is taken and the others are
    // not looked at.
    if (r.partial) {
        names = {base + ".csv.part", base + "_recovered.csv", base + ".csv"};
    } else if (r.recovered) {
        names = {base + "_recovered.csv", base + ".csv.part", base + ".csv"};
    } else {
        names = {base + ".csv", base + "_recovered.csv", base + ".csv.part"};
    }
    for (const std::string& name : names) {
        std::error_code ec;
        if (fs::is_regular_file(r.folder / name, ec)) {
            return r.folder / name;
        }
    }
    return std::nullopt;
}

// Turns one argument into the set of files of its run: first the gaze file, then from its name the
// time and the variant, and from these the companions. Only the gaze file is required; the others
// stay empty when not found.
RunFiles locate(const std::string& given)
{
    RunFiles r;
    r.given = given;
    const fs::path p(given);
    std::error_code ec;
    if (fs::is_directory(p, ec)) {
        fail(p, "a folder, not a run (give HHMMSS.csv or the HHMMSS stem)");
    }
    // An existing path is taken as it stands. Only a path that does not exist is tried as a stem.
    if (fs::exists(p, ec)) {
        r.gaze = p;
    } else {
        // A stem: the run's gaze file under one of its names.
        for (const char* suffix : {".csv", "_recovered.csv", ".csv.part"}) {
            fs::path candidate = p;
            // Adds to the name itself, where the / operator would add a folder level: day/101530
            // becomes day/101530_recovered.csv.
            candidate += suffix;
            if (fs::is_regular_file(candidate, ec)) {
                r.gaze = candidate;
                break;
            }
        }
        if (r.gaze.empty()) {
            fail(p, "not a run: neither the file nor " + p.filename().string() +
                        ".csv, _recovered.csv or .csv.part exists");
        }
    }
    // Catches an argument that exists but is a device or a pipe. A candidate found through the
    // stem has passed this test already.
    if (!fs::is_regular_file(r.gaze, ec)) {
        fail(r.gaze, "not a regular file");
    }
    r.folder = r.gaze.parent_path();
    // A bare file name has no parent path. The dot keeps the paths of the companions in the
    // current folder.
    if (r.folder.empty()) {
        r.folder = ".";
    }
    const std::string name = r.gaze.filename().string();
    if (!sixDigits(name)) {
        fail(r.gaze, "not a run's gaze data file (its name does not start with HHMMSS)");
    }
    r.time = name.substr(0, 6);
    const std::string rest = name.substr(6);
    // The plain name of a run that ended normally, so both flags stay false.
    if (rest == ".csv") {
    } else if (rest == ".csv.part") {
        // A ".part" file counts as recovered too. The sidecar then carries the note about the
        // missing shutdown.
        r.recovered = r.partial = true;
    } else if (rest.starts_with("_recovered") && rest.ends_with(".csv")) {
        // Text between the two ends is allowed, so a name such as 101530_recovered2.csv is
        // accepted as well.
        r.recovered = true;
    } else {
        fail(r.gaze, "not a run's gaze data file (expected HHMMSS.csv, HHMMSS_recovered.csv or "
                     "HHMMSS.csv.part)");
    }
    r.development = companion(r, "dev.csv");
    r.udpInt = companion(r, "ui.csv");
    r.udpString = companion(r, "us.csv");
    r.calibration = companion(r, "cal.csv");
    if (fs::is_regular_file(r.folder / runDescriptionName(r.time), ec)) {
        r.info = r.folder / runDescriptionName(r.time);
    }
    return r;
}

// Asked for each file on its own and not once per run, because companion may have fallen back to
// another variant than that of the gaze file.
bool cutLastOf(const fs::path& path)
{
    return path.filename().string().ends_with(".part");
}

// Reads the gaze file first, then refines its rows with the development file and collects the
// events from the remaining files. Anything unreadable throws, which ends the whole export before
// a staging folder exists.
Run readRun(const std::string& given, std::ostream& err)
{
    Run run;
    run.files = locate(given);
    const RunFiles& f = run.files;
    // A run without a description is exported with a shorter sidecar and a warning. One whose
    // description exists but cannot be read is refused.
    if (f.info) {
        std::string error;
        run.info = readRunDescription(*f.info, error);
        if (!run.info) {
            throw ExportError(error);
        }
    } else {
        err << "ocumetra-export: " << f.gaze.string() << ": no run description "
            << runDescriptionName(f.time) << "; the sidecar holds what the data files tell\n";
    }

    // The columns used are 0 to 3 for time, x, y and pupil, 5 for the method, 6 for the mode, 7
    // for the frame and 8 for the counter. The visitor copies the texts, as the fields last only
    // until the next row.
    readCsv(
        f.gaze, dataFileHeader(DataFileKind::Gaze), cutLastOf(f.gaze),
        [&](std::size_t row, Fields r) {
            expectFields(f.gaze, row, r, 9);
            GazeRow g;
            g.time = r[0];
            g.x = r[1];
            g.y = r[2];
            g.pupil = r[3];
            g.t = toDouble(f.gaze, row, r[0]);
            g.xValue = toDouble(f.gaze, row, r[1]);
            g.yValue = toDouble(f.gaze, row, r[2]);
            // A size of 0 means that no pupil was found. The development file, where it has a row
            // for the same counter, overrides this further down.
            g.pupilFound = toDouble(f.gaze, row, r[3]) != 0.0;
            // The value is not used, but a field that is no number still shows a damaged row,
            // which is refused.
            toDouble(f.gaze, row, r[4]);
            g.method = static_cast<std::int32_t>(toInteger(f.gaze, row, r[5]));
            g.mode = static_cast<std::int32_t>(toInteger(f.gaze, row, r[6]));
            g.frame = toInteger(f.gaze, row, r[7]);
            g.counter = toInteger(f.gaze, row, r[8]);
            // The counter must rise with every row, while time and frame may stay the same. The
            // merge with the development file, the filling of gaps and the split of events between
            // stretches all rest on this order.
            if (!run.rows.empty() && (g.counter <= run.rows.back().counter ||
                                      g.t < run.rows.back().t || g.frame < run.rows.back().frame)) {
                fail(f.gaze, "row " + std::to_string(row) + " goes back in time, Frame or Counter");
            }
            // Lost frames become rows: a jump no camera makes is a damaged file.
            if (g.frame < 0 ||
                (!run.rows.empty() && g.frame - run.rows.back().frame > kMaxFrameGap) ||
                g.t < 0.0 || g.t > kMaxRunSeconds) {
                fail(f.gaze, "row " + std::to_string(row) + " has a time or Frame out of range");
            }
            run.rows.push_back(std::move(g));
        });
    // The later steps count on at least one row: segmentsOf closes its last stretch without asking
    // whether there is one.
    if (run.rows.empty()) {
        fail(f.gaze, "holds no samples");
    }

    if (f.development) {
        // The raw pupil radius tells a frame without pupil even under noise reduction.
        // Its rows are matched by Counter; both files hold them in ascending order.
        // Files written before the pupil_size column have 28 columns, those written
        // before pupil_agreement 29.
        const std::string_view current = dataFileHeader(DataFileKind::Development);
        constexpr std::string_view kAgreementColumn = ",pupil_agreement\n";
        constexpr std::string_view kSizeColumn = ",pupil_size";
        // The older headers are made by cutting columns off the end of the current one, so they
        // stay right as long as new columns are not added behind these two. The first cut takes
        // the line break along, which is why it is put back where it is needed.
        const std::string_view withSizeOnly =
            current.substr(0, current.size() - kAgreementColumn.size());
        const std::string older =
            std::string(withSizeOnly.substr(0, withSizeOnly.size() - kSizeColumn.size())) + '\n';
        // The first line is read ahead to find out which of the three layouts the file has. If
        // none fits, the oldest header is chosen, and readCsv then refuses the file because its
        // first line differs.
        std::string firstLine;
        {
            std::ifstream in(*f.development, std::ios::binary);
            std::getline(in, firstLine);
        }
        const bool withAgreement = firstLine + '\n' == current;
        const bool withSize = withAgreement || firstLine == withSizeOnly;
        const std::string header = withAgreement ? std::string(current)
                                   : withSize    ? std::string(withSizeOnly) + '\n'
                                                 : older;
        // Must match the header chosen above, as the visitor takes fields by these positions.
        const std::size_t columns = withAgreement ? 30 : withSize ? 29 : 28;
        // What the merge needs from a development row. The order is by counter alone, so rows with
        // the same counter count as equal.
        struct Found
        {
            std::int64_t counter;
            bool pupil;
            std::string mm;
            bool operator<(const Found& o) const { return counter < o.counter; }
        };
        std::vector<Found> found;
        bool anyMm = false;
        readCsv(*f.development, header, cutLastOf(*f.development), [&](std::size_t row, Fields r) {
            expectFields(*f.development, row, r, columns);
            const bool pupil = toDouble(*f.development, row, r[4]) != 0.0;
            // Field 28 exists only in the layouts with a pupil size. In the oldest one the row
            // ends at field 27, the counter.
            std::string mm = withSize ? std::string(r[28]) : std::string();
            // One frame with a pupil and a size above 0 is enough to make the whole run's size
            // column one in mm. Frames without such a size are then written as n/a.
            if (pupil && withSize && toDouble(*f.development, row, r[28]) > 0.0) {
                anyMm = true;
            }
            found.push_back({toInteger(*f.development, row, r[27]), pupil, std::move(mm)});
        });
        // The merge needs ascending counters. The stable sort keeps the file's order among equal
        // ones, and of these the first is used.
        std::stable_sort(found.begin(), found.end());
        auto next = found.begin();
        for (GazeRow& g : run.rows) {
            // Both lists rise, so one pass is enough and next never has to go back. With gaze
            // counters 5, 6, 8 and development counters 5, 8, row 6 finds no partner and keeps
            // what the gaze file said.
            while (next != found.end() && next->counter < g.counter) {
                ++next;
            }
            if (next != found.end() && next->counter == g.counter) {
                g.pupilFound = next->pupil;
                g.pupilMm = next->mm;
            }
        }
        run.pupilInMm = anyMm;
    }

    // An event is one line with tabs between its columns, so a tab or a line break in a message
    // would break the table. The backslash is doubled so that the original text can be restored,
    // and an empty text becomes n/a, since a cell must not be empty.
    const auto escape = [](const std::string& text) {
        std::string out;
        for (char c : text) {
            switch (c) {
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\\':
                out += "\\\\";
                break;
            default:
                out += c;
            }
        }
        return out.empty() ? std::string("n/a") : out;
    };
    if (f.udpInt) {
        readCsv(
            *f.udpInt, dataFileHeader(DataFileKind::UdpInt), cutLastOf(*f.udpInt),
            [&](std::size_t row, Fields r) {
                expectFields(*f.udpInt, row, r, 4);
                // Only checks that the value is an integer. The event carries the text as it was
                // recorded.
                toInteger(*f.udpInt, row, r[1]);
                run.events.push_back({toDouble(*f.udpInt, row, r[0]), "n/a", "udp_integer", r[1]});
            });
    }
    if (f.udpString) {
        readCsv(*f.udpString, dataFileHeader(DataFileKind::UdpString), cutLastOf(*f.udpString),
                [&](std::size_t row, Fields r) {
                    expectFields(*f.udpString, row, r, 4);
                    run.events.push_back(
                        {toDouble(*f.udpString, row, r[0]), "n/a", "udp_string", escape(r[1])});
                });
    }
    if (f.calibration) {
        readCsv(*f.calibration, dataFileHeader(DataFileKind::Calibration),
                cutLastOf(*f.calibration), [&](std::size_t row, Fields r) {
                    expectFields(*f.calibration, row, r, 7);
                    // Checks the four figures as numbers; the message below then holds their
                    // original texts. The last two of the seven fields are not looked at.
                    for (std::size_t k = 1; k < 5; ++k) {
                        toDouble(*f.calibration, row, r[k]);
                    }
                    run.events.push_back(
                        {toDouble(*f.calibration, row, r[0]), "n/a", "calibration_command",
                         "send_time=" + r[1] + " h=" + r[2] + " v=" + r[3] + " s=" + r[4]});
                });
    }
    if (run.info) {
        for (const RunFigures& c : run.info->calibrations) {
            char text[160];
            // A very long type or unit is cut to fit the buffer, and the text stays terminated.
            std::snprintf(text, sizeof text,
                          "%s targets=%zu average_error=%.4f maximal_error=%.4f %s",
                          c.type.empty() ? "n/a" : c.type.c_str(), c.targets.size(), c.averageError,
                          c.maximalError, c.unit.c_str());
            // Any kind other than "validation" is written as a target calibration, the same split
            // that exportSegment uses for its error figures.
            run.events.push_back({c.time, "n/a",
                                  c.kind == "validation" ? "validation" : "target_calibration",
                                  escape(text)});
        }
    }
    return run;
}

// ---- the BIDS files

std::string number(double value)
{
    char text[64];
    // Six decimals keep a time in seconds to the microsecond, and the fixed form avoids exponents
    // in the table.
    std::snprintf(text, sizeof text, "%.6f", value);
    return text;
}

// Writes the text as one gzip file. On failure it throws and leaves the partial file in the
// staging folder, which exportMain then removes as a whole.
void writeGzip(const fs::path& path, const std::string& text)
{
    gzFile file = ::gzopen(path.c_str(), "wb6");
    if (file == nullptr) {
        fail(path, std::string("cannot be created (") + std::strerror(errno) + ")");
    }
    std::size_t done = 0;
    while (done < text.size()) {
        // Written in pieces of at most 1 MiB, because gzwrite takes an unsigned length and returns
        // an int, and a long recording could exceed what these hold.
        const unsigned piece =
            static_cast<unsigned>(std::min<std::size_t>(text.size() - done, 1u << 20));
        if (::gzwrite(file, text.data() + done, piece) != static_cast<int>(piece)) {
            ::gzclose(file);
            fail(path, "cannot be written");
        }
        done += piece;
    }
    // Closing writes out what zlib still holds back, so a full disk may show only here.
    if (::gzclose(file) != Z_OK) {
        fail(path, "cannot be written");
    }
}

void writeText(const fs::path& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // Closed before the test, because the last buffered bytes are written at this point and their
    // failure would otherwise go unseen.
    out.close();
    if (!out) {
        fail(path, "cannot be written");
    }
}

// One stretch of a run with one method and output unit: one BIDS run.
struct Segment
{
    std::size_t begin = 0;
    std::size_t end = 0; // past the last row
};

// Cuts the rows wherever the method or the mode changes, since one sidecar can describe only one
// unit and one method. Methods 1, 1, 0, 0, 0 with the same mode give the stretches 0 to 2 and 2 to
// 5, the end not included. The run must have at least one row.
std::vector<Segment> segmentsOf(const Run& run)
{
    std::vector<Segment> out;
    for (std::size_t i = 0; i < run.rows.size(); ++i) {
        // The test for an empty list comes first and keeps row i - 1 from being read when i is 0.
        if (out.empty() || run.rows[i].method != run.rows[i - 1].method ||
            run.rows[i].mode != run.rows[i - 1].mode) {
            if (!out.empty()) {
                out.back().end = i;
            }
            out.push_back({i, i});
        }
    }
    // No change follows the last stretch, so it is closed here.
    out.back().end = run.rows.size();
    return out;
}

// Mode 0, pixels of the camera image, is neither of the two named systems and falls under custom.
const char* coordinateSystem(std::int32_t mode)
{
    switch (mode) {
    case 1:
        return "eye-in-head";
    case 2:
        return "gaze-on-screen";
    default:
        return "custom";
    }
}

// A method outside 0 to 2 is written as n/a, so an unknown value does not stop the export.
const char* methodName(std::int32_t method)
{
    switch (method) {
    case 0:
        return "pupil";
    case 1:
        return "P-CR";
    case 2:
        return "CR";
    default:
        return "n/a";
    }
}

// The mode decides first. The method matters only for pixels, where x and y are the centre of the
// reflection for method 2 and that of the pupil otherwise.
const char* xyDescription(std::int32_t mode, std::int32_t method)
{
    switch (mode) {
    case 1:
        return "gaze angle from the camera axis (eyeball model), degrees";
    case 2:
        return "gaze angle in the target plane (target calibration), degrees";
    default:
        return method == 2 ? "corneal reflection centre in the camera image, pixels"
                           : "pupil centre in the camera image, pixels";
    }
}

// One file waiting in the staging folder. The same relative path is used below the staging folder
// and below OUT.
struct Staged
{
    fs::path relative;     // inside the dataset
    bool replaces = false; // an existing file of OUT is replaced (.bidsignore only)
};

// Writes the BIDS files into the staging folder and lists each in staged; OUT is only looked at,
// to see which names are taken. One object must serve all runs of a call, as it remembers the run
// numbers given out. It refers to the options and the stream, which have to outlive it.
class Exporter
{
public:
    Exporter(const Options& optionsIn, fs::path stageIn, std::ostream& outIn)
        : options(optionsIn), stage(std::move(stageIn)), out(outIn)
    {
    }

    // Every file written to the staging folder must be listed here, because commit moves only
    // listed files when OUT already exists.
    std::vector<Staged> staged;

    void datasetFiles()
    {
        std::error_code ec;
        // An existing description belongs to the data set and is left as it is, so exporting into
        // a set made by other means keeps its name and version.
        if (!fs::exists(options.out / "dataset_description.json", ec)) {
            // The standard's eye-tracking part (physio files of type eyetrack with their
            // events) came with this version.
            Json d{{"Name", "Ocumetra eye-tracking data"},
                   {"BIDSVersion", "1.11.0"},
                   {"DatasetType", "raw"},
                   {"GeneratedBy",
                    Json::array({Json{{"Name", "ocumetra-export"}, {"Version", OCU_VERSION}}})}};
            writeText(stage / "dataset_description.json", d.dump(2) + "\n");
            staged.push_back({"dataset_description.json"});
        }
        // The physio events belong to the eye-tracking part of the standard, which the
        // validator generation in use does not know yet: they are listed as files it
        // should leave alone. An existing list keeps its lines.
        const std::vector<std::string> wanted{"*_physioevents.tsv.gz", "*_physioevents.json"};
        std::string text;
        bool exists = fs::exists(options.out / ".bidsignore", ec);
        if (exists) {
            text = readWhole(options.out / ".bidsignore");
            // Without a final line break the first pattern added would be glued to the last line
            // of the existing list.
            if (!text.empty() && text.back() != '\n') {
                text += '\n';
            }
        }
        bool changed = false;
        // Looks for each pattern as a whole line and adds only what is not there. A second export
        // into the same folder changes nothing, and the file is then not staged at all.
        for (const std::string& line : wanted) {
            std::istringstream lines(text);
            std::string l;
            bool found = false;
            while (std::getline(lines, l)) {
                found = found || l == line;
            }
            if (!found) {
                text += line + "\n";
                changed = true;
            }
        }
        if (changed) {
            writeText(stage / ".bidsignore", text);
            // The flag tells commit that the existing list may be replaced. If there was none, the
            // file is linked in like any other.
            staged.push_back({".bidsignore", exists});
        }
    }

    // Writes each stretch as a BIDS run of its own, with its own number, samples and events.
    void exportRun(const Run& run, std::ostream& err)
    {
        const std::vector<Segment> segments = segmentsOf(run);
        if (segments.size() > 1) {
            err << "ocumetra-export: " << run.files.gaze.string()
                << ": the method or the unit of x and y changes during the run; written as "
                << segments.size() << " runs, one per stretch\n";
        }
        for (const Segment& s : segments) {
            exportSegment(run, s, segments.size());
        }
    }

private:
    // Gives sub-01/ses-2/beh, or sub-01/beh without a session.
    fs::path folderRelative() const
    {
        fs::path p = "sub-" + options.subject;
        if (!options.session.empty()) {
            p /= "ses-" + options.session;
        }
        return p / "beh";
    }

    // Gives for example sub-01_ses-2_task-eyetracking_run-1_recording-eye1, to which each file
    // adds its own ending. The files of one stretch share it, and this is what ties them together.
    std::string prefix(int runIndex) const
    {
        std::string p = "sub-" + options.subject;
        if (!options.session.empty()) {
            p += "_ses-" + options.session;
        }
        p += "_task-" + options.task + "_run-" + std::to_string(runIndex) + "_recording-eye1";
        return p;
    }

    // The next run number free both in OUT and among the files staged now.
    int nextRunIndex()
    {
        for (int n = 1;; ++n) {
            const fs::path name = folderRelative() / (prefix(n) + "_physio.tsv.gz");
            std::error_code ec;
            // Looking in OUT alone is not enough: files of this call are still in the staging
            // folder, so two runs would both get the same number. If OUT holds run-1 and run-2,
            // the first stretch gets 3 and the next 4.
            if (!fs::exists(options.out / name, ec) && !used.contains(n)) {
                used.insert(n);
                return n;
            }
        }
    }

    // Builds the table of samples and its sidecar for one stretch, then leaves the events to
    // exportEvents. It counts lost frames and frames without a pupil on the way, as the sidecar
    // reports both.
    void exportSegment(const Run& run, const Segment& seg, std::size_t segmentCount)
    {
        const int index = nextRunIndex();
        const fs::path relFolder = folderRelative();
        // Throws when the folder cannot be made, and exportMain turns that into a message. A
        // folder that is already there is no error.
        fs::create_directories(stage / relFolder);
        const std::string base = prefix(index);
        const GazeRow& first = run.rows[seg.begin];
        const GazeRow& last = run.rows[seg.end - 1];

        // Samples: one row per gaze row, and one n/a row per camera frame that never
        // reached the tracker, at the time it would have come.
        std::string physio;
        std::int64_t lost = 0;
        std::int64_t noPupil = 0;
        for (std::size_t i = seg.begin; i < seg.end; ++i) {
            const GazeRow& g = run.rows[i];
            // Gaps are filled within a stretch only, so frames lost right at a change of method or
            // mode belong to neither side.
            if (i > seg.begin) {
                const GazeRow& p = run.rows[i - 1];
                // Frames 10 and 13 give a gap of 2. With times of 1.000 and 1.003 the two rows get
                // 1.001 and 1.002, evenly spread between the neighbours.
                const std::int64_t gap = g.frame - p.frame - 1;
                for (std::int64_t k = 1; k <= gap; ++k) {
                    const double t =
                        p.t + (g.t - p.t) * static_cast<double>(k) / static_cast<double>(gap + 1);
                    physio += number(t) + "\tn/a\tn/a\tn/a\n";
                }
                // Two rows with the same frame number give a gap of -1, which must not lower the
                // count.
                lost += std::max<std::int64_t>(gap, 0);
            }
            if (g.pupilFound) {
                // A column in mm holds mm only: a frame without a size in mm (no scale
                // fitted the camera then, or no development row) is n/a, never pixels or 0.
                const bool inMm =
                    !g.pupilMm.empty() && std::strtod(g.pupilMm.c_str(), nullptr) > 0.0;
                static const std::string kNotAvailable = "n/a";
                const std::string& size = !run.pupilInMm ? g.pupil
                                          : inMm         ? g.pupilMm
                                                         : kNotAvailable;
                physio += g.time + '\t' + g.x + '\t' + g.y + '\t' + size + '\n';
            } else {
                // The coordinates in the gaze file are left out here, because without a pupil they
                // do not describe this frame.
                physio += g.time + "\tn/a\tn/a\tn/a\n";
                ++noPupil;
            }
        }
        writeGzip(stage / relFolder / (base + "_physio.tsv.gz"), physio);
        staged.push_back({relFolder / (base + "_physio.tsv.gz")});

        // The sampling rate the camera delivered: frames over time.
        double rate = 0.0;
        // Lost frames count as well, because the frame numbers run on over them, and n/a rows were
        // written for them. Frames 0 to 1000 in 2 seconds give 500. A stretch of a single frame
        // has no time span, so it takes the rate from the run description.
        if (last.frame > first.frame && last.t > first.t) {
            rate = static_cast<double>(last.frame - first.frame) / (last.t - first.t);
        } else if (run.info && run.info->camera.frameRate > 0.0) {
            rate = run.info->camera.frameRate;
        } else {
            fail(run.files.gaze, "the sampling rate cannot be told (a single frame and no run "
                                 "description)");
        }
        // Three decimals are enough for a rate, and rounding removes the noise of the division
        // from the sidecar.
        rate = std::round(rate * 1000.0) / 1000.0;

        const char* unit = first.mode == 0 ? "pixel" : "deg";
        // The table has no header line, so Columns is what names its columns and has to keep the
        // order in which the rows were written above.
        Json sidecar{
            {"SamplingFrequency", rate},
            {"StartTime", first.t},
            {"Columns", Json::array({"timestamp", "x_coordinate", "y_coordinate", "pupil_size"})},
            {"PhysioType", "eyetrack"},
            {"RecordedEye", options.eye},
            {"SampleCoordinateSystem", coordinateSystem(first.mode)},
            {"SampleCoordinateUnits", unit},
            {"EyeTrackingMethod", methodName(first.method)},
            {"PupilFitMethod", "ellipse"},
            {"Manufacturer", "Ocumetra"},
        };
        if (run.info) {
            const RunDescription& d = *run.info;
            sidecar["ManufacturersModelName"] = d.camera.model;
            sidecar["DeviceSerialNumber"] = d.camera.serial;
            sidecar["SoftwareVersions"] = d.software;
            // Calibrations made before the stretch ended; the newest validation (else the
            // newest target calibration) gives the errors.
            const double endTime = seg.end < run.rows.size() ? run.rows[seg.end].t : 1e300;
            int count = 0;
            const RunFigures* target = nullptr;
            const RunFigures* validation = nullptr;
            // Each entry of a kind replaces the one before it, so the last in the list counts as
            // the newest. A validation changes neither the count nor the type.
            for (const RunFigures& c : d.calibrations) {
                if (c.time >= endTime) {
                    continue;
                }
                if (c.kind == "validation") {
                    validation = &c;
                } else {
                    ++count;
                    target = &c;
                }
            }
            // The level in force when the stretch began: the last output entry whose counter is
            // not above that of the first row. With entries at counters 1 (level 0) and 500 (level
            // 1), a stretch starting at 300 gets 0 and one starting at 700 gets 1.
            const std::int32_t level = [&] {
                std::int32_t l = 0;
                for (const RunOutput& o : d.outputs) {
                    if (o.counter <= first.counter) {
                        l = o.calibrationLevel;
                    }
                }
                return l;
            }();
            sidecar["CalibrationCount"] = count;
            // A target calibration names the type. Without one a level of at least 1 still shows
            // that the eyeball model was in use, and with neither the key is left out.
            if (target != nullptr && !target->type.empty()) {
                sidecar["CalibrationType"] = target->type;
            } else if (level >= 1) {
                sidecar["CalibrationType"] = "passive eyeball model";
            }
            const RunFigures* errors = validation != nullptr ? validation : target;
            // The error keys are written only for figures in degrees. Errors in another unit stay
            // visible in the events file, whose message names the unit.
            if (errors != nullptr && errors->unit == "deg") {
                sidecar["AverageCalibrationError"] = errors->averageError;
                sidecar["MaximalCalibrationError"] = errors->maximalError;
            }
            // The wall clock of the first frame is preferred because the times of the samples
            // count from that frame. The start of the run is the substitute.
            sidecar["RecordingStart"] =
                d.firstFrameWallClock.empty() ? d.started : d.firstFrameWallClock;
            Json camera{
                {"Backend", d.camera.backend},
                {"Region", {d.camera.offsetX, d.camera.offsetY, d.camera.width, d.camera.height}},
                {"FrameRate", d.camera.frameRate},
                {"ExposureTime", d.camera.exposureTime},
                {"Gain", d.camera.gain}};
            sidecar["CameraSettings"] = camera;
        }
        sidecar["timestamp"] = {{"Description", "camera time since the run's first frame"},
                                {"Units", "s"}};
        sidecar["x_coordinate"] = {{"Description", xyDescription(first.mode, first.method)},
                                   {"Units", unit}};
        sidecar["y_coordinate"] = {{"Description", xyDescription(first.mode, first.method)},
                                   {"Units", unit}};
        sidecar["pupil_size"] =
            run.pupilInMm
                ? Json{{"Description", "pupil diameter: the full major axis of the fitted pupil "
                                       "ellipse (which the eye's turning does not shorten), "
                                       "through the tracker's pupil scale"},
                       {"Units", "mm"}}
                : Json{{"Description",
                        "major semi-axis of the fitted pupil ellipse in the camera image"},
                       {"Units", "pixel"}};
        // Records where the samples came from. The counters show which rows of the original file
        // this stretch covers.
        Json source{{"Files", Json::array()},
                    {"Recovered", run.files.recovered},
                    {"FirstCounter", first.counter},
                    {"LastCounter", last.counter},
                    {"LostFrames", lost},
                    {"FramesWithoutPupil", noPupil}};
        source["Files"].push_back(run.files.gaze.filename().string());
        // Lists the files that were found, by name only, so the sidecar does not reveal the
        // folders of the recording computer.
        for (const auto& f : {run.files.development, run.files.udpInt, run.files.udpString,
                              run.files.calibration, run.files.info}) {
            if (f) {
                source["Files"].push_back(f->filename().string());
            }
        }
        if (run.files.recovered) {
            source["Note"] = "the tracker ended without its shutdown; the files were recovered "
                             "and hold the rows written until then";
        }
        if (segmentCount > 1) {
            // A key of its own, because a second value under Note would replace the one about
            // recovery when both apply.
            source["Note2"] = "one stretch of a run whose method or output unit changed";
        }
        sidecar["SourceRun"] = source;
        writeText(stage / relFolder / (base + "_physio.json"), sidecar.dump(2) + "\n");
        staged.push_back({relFolder / (base + "_physio.json")});

        exportEvents(run, seg, relFolder, base);
        out << "ocumetra-export: " << run.files.gaze.string() << " rows " << first.counter << " to "
            << last.counter << " -> " << (relFolder / base).string() << "_physio\n";
    }

    // Gathers the recorded events that fall into the stretch, adds the fixations computed from its
    // samples, and writes both in order of time.
    void exportEvents(const Run& run, const Segment& seg, const fs::path& relFolder,
                      const std::string& base)
    {
        // The first stretch also takes events before its first sample, and the last takes
        // everything after its end. As the start is included and the end is not, each event lands
        // in exactly one stretch: with a change at 12.5 s, an event at 12.5 s belongs to the
        // second.
        const double from = seg.begin == 0 ? -1e300 : run.rows[seg.begin].t;
        const double to = seg.end < run.rows.size() ? run.rows[seg.end].t : 1e300;
        std::vector<Event> events;
        for (const Event& e : run.events) {
            if (e.onset >= from && e.onset < to) {
                events.push_back(e);
            }
        }

        // Fixations with the tracker's own rules, over the stretch.
        Calibration_Parameter rules;
        // Without a run description the rules keep the defaults of Calibration_Parameter, which
        // may differ from those used during the recording.
        if (run.info) {
            rules.FixationRangePixel = run.info->fixation.rangePixel;
            rules.FixationRangeAngle = run.info->fixation.rangeAngle;
            rules.FixationDuration = run.info->fixation.duration;
        }
        // A fresh state for each stretch, so that no fixation joins positions in different units.
        FixationSegmentState state;
        Fixation ended;
        const auto addFixation = [&](const Fixation& f) {
            events.push_back({f.startTime, number(f.duration), "fixation",
                              "x=" + number(f.anchorX) + " y=" + number(f.anchorY)});
        };
        for (std::size_t i = seg.begin; i < seg.end; ++i) {
            const GazeRow& g = run.rows[i];
            OutputSample s;
            // Only tells whether there was a pupil, with 0 for none as in the detector's results.
            // The 1.0 is not a size.
            s.pupil.extentX = g.pupilFound ? 1.0 : 0.0;
            s.outX = g.xValue;
            s.outY = g.yValue;
            s.outMode = g.mode;
            s.method = g.method;
            // Seconds become nanoseconds, 1.25 s being 1,250,000,000. Rounding is needed because a
            // decimal time is often stored slightly too low, and cutting it off would lose one
            // nanosecond.
            s.cameraTime = static_cast<std::int64_t>(std::llround(g.t * 1e9));
            if (segmentFixation(state, s, static_cast<std::int64_t>(i), rules, ended)) {
                addFixation(ended);
            }
        }
        // The loop reports a fixation only when a later sample ends it. One still going on at the
        // last sample is added here, provided it has lasted longer than the minimum.
        if (!state.afterGap && state.current.duration > rules.FixationDuration) {
            addFixation(state.current); // the one under way when the stretch ended
        }
        // With nothing to tell, neither the table nor its sidecar is written.
        if (events.empty()) {
            return;
        }
        // The sources were appended one after the other, so the list is not yet in order of time.
        // Events with the same onset keep their order, recorded ones before fixations.
        std::stable_sort(events.begin(), events.end(),
                         [](const Event& a, const Event& b) { return a.onset < b.onset; });
        std::string text;
        for (const Event& e : events) {
            text += number(e.onset) + '\t' + e.duration + '\t' + e.type + '\t' + e.message + '\n';
        }
        writeGzip(stage / relFolder / (base + "_physioevents.tsv.gz"), text);
        staged.push_back({relFolder / (base + "_physioevents.tsv.gz")});
        // As with the samples, the table has no header line, and Columns gives the order of the
        // four columns written above. A new event type needs its entry under Levels.
        Json sidecar{
            {"Columns", Json::array({"onset", "duration", "trial_type", "message"})},
            {"OnsetSource", "timestamp"},
            {"onset",
             {{"Description", "time on the clock of the samples' timestamp column"},
              {"Units", "s"}}},
            {"duration",
             {{"Description", "length of a fixation; n/a for a moment"}, {"Units", "s"}}},
            {"trial_type",
             {{"Description", "what happened"},
              {"Levels",
               {{"fixation", "a fixation found with the tracker's fixation rules; message: "
                             "position of its first sample"},
                {"udp_integer", "an integer datagram; message: its value"},
                {"udp_string", "a text datagram; message: its text (tab, line break and "
                               "backslash written as \\t, \\n, \\r, \\\\)"},
                {"calibration_command", "a calibration command received by the tracker"},
                {"target_calibration", "a target calibration; message: its errors"},
                {"validation", "a validation; message: its errors"}}}}},
            {"message", {{"Description", "what the event carried"}}},
        };
        writeText(stage / relFolder / (base + "_physioevents.json"), sidecar.dump(2) + "\n");
        staged.push_back({relFolder / (base + "_physioevents.json")});
    }

    const Options& options;
    fs::path stage;
    std::ostream& out;
    // Run numbers given out in this call, whose files are not in OUT yet.
    std::set<int> used;
};

// Moves the staged files into OUT, creating missing folders; no existing file is replaced
// except a staged replacement. When a step fails, what was moved is taken back.
void commit(const fs::path& stage, const fs::path& outFolder, const std::vector<Staged>& files)
{
    std::error_code ec;
    // With no OUT yet, the staging folder itself becomes OUT in a single step, so either all files
    // appear or none. This works because both lie in the same parent folder, as a rename cannot
    // cross file systems.
    if (!fs::exists(outFolder, ec)) {
        if (::rename(stage.c_str(), outFolder.c_str()) != 0) {
            fail(outFolder, std::string("cannot be created (") + std::strerror(errno) + ")");
        }
        return;
    }
    // What has been done so far, in the form that undo needs to take it back.
    std::vector<fs::path> linked;
    std::vector<fs::path> madeFolders;
    std::vector<std::pair<fs::path, fs::path>> replaced; // target, backup
    // The order matters: the new files go first and the old versions come back, and only then are
    // the folders removed, the deepest first, as rmdir takes only empty ones. Files that were in
    // OUT before are not touched.
    const auto undo = [&] {
        for (const fs::path& p : linked) {
            ::unlink(p.c_str());
        }
        for (const auto& [target, backup] : replaced) {
            ::rename(backup.c_str(), target.c_str());
        }
        for (auto it = madeFolders.rbegin(); it != madeFolders.rend(); ++it) {
            ::rmdir(it->c_str());
        }
    };
    for (const Staged& s : files) {
        const fs::path target = outFolder / s.relative;
        const fs::path source = stage / s.relative;
        std::vector<fs::path> missing;
        // Climbs from the folder of the target up to one that exists. For sub-01/beh in an empty
        // OUT it collects beh and then sub-01, so the loop below goes through the list backwards
        // to make the outer folder first.
        for (fs::path p = target.parent_path(); p != outFolder && !fs::exists(p, ec);
             p = p.parent_path()) {
            missing.push_back(p);
        }
        for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
            if (::mkdir(it->c_str(), 0755) != 0) {
                // Saved first, because the calls in undo may change errno before the message is
                // built.
                const int error = errno;
                undo();
                fail(*it, std::string("cannot be created (") + std::strerror(error) + ")");
            }
            madeFolders.push_back(*it);
        }
        if (s.replaces) {
            // A second link keeps the old content under another name, and the rename then swaps in
            // the new file in one step. The backup lies in the staging folder and so disappears
            // with it after a success.
            fs::path backup = stage / (s.relative.filename().string() + ".previous");
            if (::link(target.c_str(), backup.c_str()) == 0 &&
                ::rename(source.c_str(), target.c_str()) == 0) {
                replaced.emplace_back(target, backup);
                continue;
            }
        } else if (::link(source.c_str(), target.c_str()) == 0) {
            // A link fails when the target already exists, where a rename would replace it; this
            // keeps existing data even if a file appeared after its run number was chosen. The
            // staged name remains and goes with the staging folder.
            linked.push_back(target);
            continue;
        }
        // Reached when either way of moving the file in has failed, with errno still from the call
        // that failed.
        const int error = errno;
        undo();
        fail(target, std::string("cannot be written (") + std::strerror(error) + ")");
    }
}

} // namespace

// Reads all runs, checks that OUT can be written, builds everything in a staging folder and moves
// it in at the end. Returns 0 only when all runs are in place. One bad run refuses them all.
int exportMain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    // Declared outside the try block so that the cleanup at the end can see it. It stays empty
    // until the folder exists, which tells whether there is anything to remove.
    fs::path stage;
    try {
        const Options options = parseOptions(args);
        // Everything is read and checked before anything is written.
        std::vector<Run> runs;
        for (const std::string& r : options.runs) {
            runs.push_back(readRun(r, err));
        }

        std::error_code ec;
        // Made absolute and cleaned of dots so that the parent folder can be taken from it: a
        // plain "bids" would have none.
        fs::path outFolder = fs::absolute(options.out, ec).lexically_normal();
        if (outFolder.filename().empty()) {
            outFolder = outFolder.parent_path(); // "OUT/"
        }
        if (fs::exists(outFolder, ec) && !fs::is_directory(outFolder, ec)) {
            fail(outFolder, "exists and is not a folder");
        }
        const fs::path parent = outFolder.parent_path();
        // Only the last folder of OUT is created. A parent that does not exist is more likely a
        // typing error and is refused.
        if (!fs::is_directory(parent, ec)) {
            fail(outFolder, "cannot be written: " + parent.string() + " is not a folder");
        }
        // The parent must be writable even when OUT exists, because the staging folder is made in
        // it.
        if (::access(parent.c_str(), W_OK | X_OK) != 0 ||
            (fs::exists(outFolder, ec) && ::access(outFolder.c_str(), W_OK | X_OK) != 0)) {
            fail(outFolder, std::string("cannot be written (") + std::strerror(errno) + ")");
        }
        // The staging folder lies beside OUT, so links and renames stay on one file system. For
        // /data/bids it is /data/.bids.export- with six characters that mkdtemp puts in place of
        // the X's, writing into this string.
        std::string pattern =
            (parent / ("." + outFolder.filename().string() + ".export-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            fail(outFolder, std::string("cannot be written: no staging folder beside it (") +
                                std::strerror(errno) + ")");
        }
        // mkdtemp gives access to the owner alone. The mode is widened because this folder may
        // itself become OUT.
        stage = pattern;
        ::chmod(stage.c_str(), 0755);

        Exporter exporter(options, stage, out);
        exporter.datasetFiles();
        for (const Run& run : runs) {
            exporter.exportRun(run, err);
        }
        commit(stage, outFolder, exporter.staged);
        // Also called when the folder was renamed to OUT. Its old name is then gone and there is
        // nothing to remove. A failure here is ignored, as the data are already in place.
        fs::remove_all(stage, ec);
        out << "ocumetra-export: " << runs.size() << " run(s) written to " << outFolder.string()
            << "\n";
        return 0;
    } catch (const UsageError& e) {
        // This handler has to stand before the general one, which would catch a UsageError as well
        // and leave out the usage.
        err << "ocumetra-export: " << e.what() << "\n" << kUsage;
    } catch (const std::exception& e) {
        err << "ocumetra-export: " << e.what() << "\n";
    }
    // Reached only after a failure, since success returns inside the try block. Whatever was
    // staged is thrown away.
    if (!stage.empty()) {
        std::error_code ec;
        fs::remove_all(stage, ec);
    }
    return kExportFailed;
}

} // namespace ocu::exporter
