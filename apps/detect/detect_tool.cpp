// SPDX-License-Identifier: GPL-3.0-or-later
// ocumetra-detect: options, the per-file detection and the CSV rows.
#include "apps/detect/detect_tool.h"

#include "apps/detect/pgm_image.h"
#include "imaging/detection_paths.h"
#include "imaging/frame_record.h"
#include "platform/camera_sdk/replay/replay_source.h"
#include "platform/kernel/numbers.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>

namespace ocu {
namespace {

// detectMain prints this after the reason when the command line is refused, so it goes to standard
// error and never into the CSV.
constexpr const char* kUsage =
    "usage: ocumetra-detect [--threshold T] [--reflection-threshold R] [--roi L,T,R,B] "
    "[--sequence] [--repeat N] FILE...\n"
    "FILE is an 8-bit binary PGM image or a recorded eye video (.mkv): a video gives one row\n"
    "per frame, named FILE#INDEX, detected as a sequence with the recorded frame ids.\n"
    "A file that cannot be read is reported on standard error and gets no row (a video\n"
    "keeps the rows of the frames before the damage); the others are still processed, and\n"
    "the exit status is then 2.";

// The column names in the order in which formatRow writes the values: the file name, then fifteen
// figures. A column added here needs its value at the same place there.
constexpr const char* kHeader =
    "file,pupil_found,pupil_x,pupil_y,pupil_major,pupil_minor,pupil_minor_slope,"
    "edge_coverage,vertical_coverage,open_ratio,cr_found,cr_x,cr_y,cr_width,cr_height,micros";

// Returns whether the text was accepted. The value is written only in that case, so a caller has
// to test the result before using the number.
bool parseInt(const std::string& text, long long low, long long high, long long& value)
{
    const auto parsed = platform::parseInteger(text, low, high);
    if (parsed) {
        value = *parsed;
    }
    return parsed.has_value();
}

// Accepts exactly four integers with commas between them and writes roi only once all four are
// read. The order of the edges is not checked here: a right edge below the left one passes, and
// processFrame takes absolute differences for the size.
bool parseRoi(const std::string& text, tagRECT& roi)
{
    long long v[4] = {};
    std::size_t start = 0;
    for (int i = 0; i < 4; ++i) {
        const std::size_t comma = text.find(',', start);
        // The first three numbers must be followed by a comma and the fourth must not. "1,2,3"
        // fails at i = 2, where no comma is left, and "1,2,3,4,5" fails at i = 3, where one still
        // follows.
        if ((i < 3) != (comma != std::string::npos)) {
            return false;
        }
        const std::string part = text.substr(start, i < 3 ? comma - start : std::string::npos);
        if (!parseInt(part, -1000000, 1000000, v[i])) {
            return false;
        }
        // After the fourth number comma is npos and the unsigned sum wraps to 0, which does no
        // harm because the loop ends there and start is not read again.
        start = comma + 1;
    }
    roi = tagRECT{static_cast<std::int32_t>(v[0]), static_cast<std::int32_t>(v[1]),
                  static_cast<std::int32_t>(v[2]), static_cast<std::int32_t>(v[3])};
    return true;
}

// A CSV field: quoted when it holds a comma, a quote or a line break.
std::string csvField(const std::string& text)
{
    if (text.find_first_of(",\"\r\n") == std::string::npos) {
        return text;
    }
    // Quotes inside the field are doubled and the whole is wrapped in quotes, so a file named
    // a"b,1.pgm is written as "a""b,1.pgm" and reads back as one field.
    std::string quoted = "\"";
    for (const char c : text) {
        quoted += c;
        if (c == '"') {
            quoted += '"';
        }
    }
    return quoted + "\"";
}

// A recorded eye video (Matroska): by its name, or by the EBML magic at its start.
bool isRecordedVideo(const std::string& file)
{
    std::string ext = std::filesystem::path(file).extension().string();
    // The comparison ignores case, so RUN.MKV counts too. The lambda takes unsigned char because
    // std::tolower is undefined for negative values, which a plain char can hold for non-ASCII
    // bytes.
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // The name alone decides here, even when no such file exists. Opening it then fails in
    // runDetect's video branch, which reports the reason.
    if (ext == ".mkv") {
        return true;
    }
    std::error_code ec;
    // Only a regular file is opened for the look at its first bytes: reading from a pipe could
    // block or use up its data. Anything else goes on to readPgm, which refuses it with a reason.
    if (!std::filesystem::is_regular_file(file, ec)) {
        return false;
    }
    std::ifstream in(file, std::ios::binary);
    unsigned char magic[4] = {};
    in.read(reinterpret_cast<char*>(magic), sizeof magic);
    // The count is tested first, as a file shorter than four bytes leaves the rest of magic at
    // zero.
    return in.gcount() == 4 && magic[0] == 0x1A && magic[1] == 0x45 && magic[2] == 0xDF &&
           magic[3] == 0xA3;
}

// The detection results a row prints, compared across repetitions.
struct Result
{
    PupilEllipse pupil;
    double eyeOpenRatio = 0.0;
    ReflectionSpot reflection;

    // Compares the bytes and not the numbers, so repetitions must agree to the last bit. Two NaNs
    // with the same bits count as equal, while 0.0 and -0.0 count as different.
    bool operator==(const Result& other) const
    {
        return std::memcmp(&pupil, &other.pupil, sizeof pupil) == 0 &&
               std::memcmp(&eyeOpenRatio, &other.eyeOpenRatio, sizeof eyeOpenRatio) == 0 &&
               std::memcmp(&reflection, &other.reflection, sizeof reflection) == 0;
    }
};

std::string formatRow(const std::string& file, const Result& r, double micros)
{
    // Readers judge the pupil by extentX and the reflection by its width, and only
    // after a pupil was found: a failed frame keeps older values in those fields.
    const bool pupil = r.pupil.extentX != 0.0;
    const bool cr = pupil && r.reflection.width != 0.0;
    char buffer[512];
    // The values follow kHeader column by column. Without a pupil each figure but the time is
    // printed as 0, so older values still held in the result do not reach the row.
    std::snprintf(buffer, sizeof buffer,
                  ",%d,%.3f,%.3f,%.3f,%.3f,%.6g,%.3f,%.3f,%.3f,%d,%.3f,%.3f,%.3f,%.3f,%.2f",
                  pupil ? 1 : 0, pupil ? r.pupil.centerX : 0.0, pupil ? r.pupil.centerY : 0.0,
                  pupil ? r.pupil.majorAxis : 0.0, pupil ? r.pupil.minorAxis : 0.0,
                  pupil ? r.pupil.minorSlope : 0.0, pupil ? r.pupil.edgeCoverage : 0.0,
                  pupil ? r.pupil.verticalCoverage : 0.0, pupil ? r.eyeOpenRatio : 0.0, cr ? 1 : 0,
                  cr ? r.reflection.centerX : 0.0, cr ? r.reflection.centerY : 0.0,
                  cr ? r.reflection.width : 0.0, cr ? r.reflection.height : 0.0, micros);
    return csvField(file) + buffer;
}

} // namespace

// Walks the arguments once; files and options may be mixed, and a repeated option keeps its last
// value. After a failure options may be half filled, so only a true result makes it usable.
bool parseDetectArguments(int argc, const char* const* argv, DetectOptions& options,
                          std::string& error)
{
    // Starts from the defaults, so that nothing left over in the caller's object mixes with this
    // command line.
    options = DetectOptions{};
    bool onlyFiles = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // A lone "-" and an empty argument count as file names. After "--" everything does, which
        // is how a file whose name starts with a dash can be given.
        if (onlyFiles || arg.empty() || arg[0] != '-' || arg == "-") {
            options.files.push_back(arg);
            continue;
        }
        if (arg == "--") {
            onlyFiles = true;
            continue;
        }
        if (arg == "--sequence") {
            options.sequence = true;
            continue;
        }
        // An option with a value has to be named here and get its own branch below. The last
        // branch takes whatever is left as --roi, so a name added only here would be parsed as a
        // rectangle.
        const bool takesValue = arg == "--threshold" || arg == "--reflection-threshold" ||
                                arg == "--roi" || arg == "--repeat";
        if (!takesValue) {
            error = "unknown option '" + arg + "'";
            return false;
        }
        if (i + 1 >= argc) {
            error = "option '" + arg + "' needs a value";
            return false;
        }
        // The next argument is taken whatever it looks like, so a value may start with a minus
        // sign, as in "--roi -5,0,300,200".
        const std::string value = argv[++i];
        long long number = 0;
        if (arg == "--threshold" || arg == "--reflection-threshold") {
            if (!parseInt(value, 0, 255, number)) {
                error = "option '" + arg + "' needs a grey level 0..255, not '" + value + "'";
                return false;
            }
            (arg == "--threshold" ? options.threshold : options.reflectionThreshold) =
                static_cast<int>(number);
        } else if (arg == "--repeat") {
            // The lower bound of 1 matters to processFrame: with no run at all it would print an
            // empty result and an infinite time.
            if (!parseInt(value, 1, 1000000, number)) {
                error = "option '--repeat' needs a count of at least 1, not '" + value + "'";
                return false;
            }
            options.repeat = static_cast<int>(number);
        } else {
            tagRECT roi;
            if (!parseRoi(value, roi)) {
                error = "option '--roi' needs four integers L,T,R,B, not '" + value + "'";
                return false;
            }
            options.roi = roi;
        }
    }
    if (options.files.empty()) {
        error = "no image file given";
        return false;
    }
    return true;
}

int runDetect(const DetectOptions& options, std::ostream& out, std::ostream& err)
{
    // The header is written before any file is opened, so the output is valid CSV even when every
    // file turns out bad.
    out << kHeader << '\n';
    bool badInput = false;
    bool disagreement = false;
    // One record serves every file, as one slot would; a sequence carries the previous
    // frame's result over as the capture loop does.
    auto rec = std::make_unique<FrameRecord>();
    // What one frame of a sequence hands to the next. These values mean something only while
    // havePrevious is true, and clearing that flag is enough to end a run.
    PupilEllipse previousPupil;
    double previousOpenRatio = 0.0;
    std::int64_t previousFrameId = 0;
    bool havePrevious = false;
    tagRECT movingRect{};
    bool movingRectSet = false;

    // Detects on the frame now in rec->image and prints its row. `sequence`: the frame
    // follows the previous one of the same run.
    auto processFrame = [&](const std::string& rowName, bool sequence) {
        FrameImage& frame = rec->image;
        ImgProc_Parameter settings;
        settings.PupilThreshold = options.threshold;
        settings.RefThreshold = options.reflectionThreshold;
        // Without --roi the region leaves a border of one pixel: a frame of 640 by 480 gives {1,
        // 1, 639, 479}. It is worked out per frame, since the files may differ in size.
        settings.roi = options.roi.value_or(tagRECT{1, 1, frame.width - 1, frame.height - 1});
        // The first frame of a run has no earlier pupil to follow, so its moving region starts as
        // the configured one.
        if (!movingRectSet) {
            movingRect = settings.roi;
            movingRectSet = true;
        }
        // The size comes from the configured region and not from the moving one, so the search
        // window keeps its size however often it moves. The absolute value allows for edges given
        // in reverse order.
        const std::int32_t roiWidth = std::abs(settings.roi.right - settings.roi.left);
        const std::int32_t roiHeight = std::abs(settings.roi.bottom - settings.roi.top);
        rec->imgProc = settings;
        if (sequence && settings.IsMovingROI) {
            rec->imgProc.roi = movingRect;
        }
        // Decided once for all repetitions, so each run takes the same path and their times and
        // results can be compared. The first frame of a run always gets the full detection, as
        // havePrevious is still false.
        const bool track =
            sequence && havePrevious && shouldTrack(*rec, previousPupil, previousFrameId);

        double fastest = std::numeric_limits<double>::infinity();
        Result first;
        bool consistent = true;
        for (int run = 0; run < options.repeat; ++run) {
            const auto start = std::chrono::steady_clock::now();
            if (track) {
                // The starting point comes from the values kept outside rec, because a run before
                // this one has already replaced the results in rec.
                rec->detectFromPrevious(previousPupil, previousOpenRatio);
            } else {
                rec->detectFullFrame();
            }
            const auto stop = std::chrono::steady_clock::now();
            // The shortest time is kept, since interruptions by other work can only lengthen a
            // run. Starting from infinity makes the first measurement win.
            fastest =
                std::min(fastest, std::chrono::duration<double, std::micro>(stop - start).count());
            const Result now{rec->pupil, rec->eyeOpenRatio, rec->reflection};
            if (run == 0) {
                first = now;
            } else if (!(now == first)) {
                consistent = false;
            }
        }
        // A disagreement does not hold back the row: the first run's result is printed, and the
        // exit status becomes 1 unless a bad file raises it to 2.
        if (!consistent) {
            err << "ocumetra-detect: " << rowName << ": repeated detections disagree\n";
            disagreement = true;
        }
        // Flushed row by row, so whoever reads a pipe has every finished row even if the
        // run is cut short.
        out << formatRow(rowName, first, fastest) << '\n' << std::flush;

        // Taken over after the repetitions, so that none of them sees its own frame as the
        // previous one. A frame without a pupil is carried over as well, and shouldTrack is handed
        // that result for the next frame.
        if (sequence) {
            previousPupil = first.pupil;
            previousOpenRatio = first.eyeOpenRatio;
            previousFrameId = frame.cameraFrameId;
            havePrevious = true;
            movingRect = movingSearchRect(first.pupil, roiWidth, roiHeight, frame.width,
                                          frame.height, movingRect);
        }
    };
    // Keeps the buffer while the size stays the same. It must be called before pixels are written,
    // because both the video reader and the copy of a PGM image fill width times height bytes. The
    // factors are widened first: 65536 by 65536 would not fit in 32 bits.
    auto sizeFrame = [&](std::int32_t width, std::int32_t height) {
        FrameImage& frame = rec->image;
        if (frame.width != width || frame.height != height || !frame.pixels) {
            frame.pixels = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(width) *
                                                            static_cast<std::size_t>(height));
            frame.width = width;
            frame.height = height;
            frame.bitsPerPixel = 8;
        }
    };

    for (std::size_t index = 0; index < options.files.size(); ++index) {
        const std::string& file = options.files[index];
        if (isRecordedVideo(file)) {
            // A recorded video is one run: every frame a row, tracked from frame to frame
            // by the recorded frame ids as the capture loop did. The run's tracking state
            // starts and ends with the file.
            havePrevious = false;
            movingRectSet = false;
            std::int64_t played = 0;
            try {
                auto video = platform::ReplaySource::open(file);
                sizeFrame(video->width(), video->height());
                platform::ReplayStamp stamp;
                while (video->next(rec->image.pixels.get(), stamp)) {
                    rec->image.cameraFrameId = stamp.frameId;
                    rec->image.cameraTime = stamp.cameraTime;
                    rec->image.sequence = played;
                    processFrame(file + "#" + std::to_string(played), true);
                    ++played;
                }
            } catch (const std::exception& e) {
                // The rows of the frames before the damage stand; the run reports it.
                err << "ocumetra-detect: "
                    << (played > 0 ? "after frame " + std::to_string(played - 1) + ": " : "")
                    << e.what() << '\n';
                badInput = true;
            }
            // A still image that follows the video must not be tracked from the video's last
            // frame, also when the video ended in an exception.
            havePrevious = false;
            movingRectSet = false;
            continue;
        }
        std::string problem;
        std::optional<PgmImage> image;
        try {
            image = readPgm(file, problem);
        } catch (const std::exception& e) {
            problem = e.what(); // out of memory, say: this file only
        }
        if (!image) {
            // Skipped, not given a row: a row with pupil_found 0 would read as a
            // closed eye.
            err << "ocumetra-detect: " << file << ": " << problem << '\n';
            badInput = true;
            continue;
        }
        sizeFrame(image->width, image->height);
        std::copy(image->pixels.begin(), image->pixels.end(), rec->image.pixels.get());
        // A file that could not be read leaves a gap in the ids, like a dropped frame.
        rec->image.cameraFrameId = static_cast<std::int64_t>(index);
        rec->image.sequence = static_cast<std::int64_t>(index);
        processFrame(file, options.sequence);
    }
    out.flush();
    // A bad file outranks a disagreement, so status 1 tells the caller that every file was read.
    return badInput ? 2 : disagreement ? 1 : 0;
}

int detectMain(int argc, const char* const* argv, std::ostream& out, std::ostream& err)
{
    DetectOptions options;
    std::string error;
    if (!parseDetectArguments(argc, argv, options, error)) {
        err << "ocumetra-detect: " << error << '\n' << kUsage << '\n';
        return 2;
    }
    return runDetect(options, out, err);
}

} // namespace ocu
