// SPDX-License-Identifier: GPL-3.0-or-later
// ocumetra-detect: options, the per-file detection and the CSV rows.
#include "apps/detect/detect_tool.h"

#include "apps/detect/pgm_image.h"
#include "imaging/detection_paths.h"
#include "imaging/frame_record.h"
#include "platform/kernel/numbers.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>

namespace ocu {
namespace {

constexpr const char* kUsage =
    "usage: ocumetra-detect [--threshold T] [--reflection-threshold R] [--roi L,T,R,B] "
    "[--sequence] [--repeat N] FILE...\n"
    "A file that cannot be read as an 8-bit binary PGM image is reported on standard error\n"
    "and gets no row; the others are still processed, and the exit status is then 2.";

constexpr const char* kHeader =
    "file,pupil_found,pupil_x,pupil_y,pupil_major,pupil_minor,pupil_minor_slope,"
    "edge_coverage,vertical_coverage,open_ratio,cr_found,cr_x,cr_y,cr_width,cr_height,micros";

bool parseInt(const std::string& text, long long low, long long high, long long& value)
{
    const auto parsed = platform::parseInteger(text, low, high);
    if (parsed) {
        value = *parsed;
    }
    return parsed.has_value();
}

bool parseRoi(const std::string& text, tagRECT& roi)
{
    long long v[4] = {};
    std::size_t start = 0;
    for (int i = 0; i < 4; ++i) {
        const std::size_t comma = text.find(',', start);
        if ((i < 3) != (comma != std::string::npos)) {
            return false;
        }
        const std::string part = text.substr(start, i < 3 ? comma - start : std::string::npos);
        if (!parseInt(part, -1000000, 1000000, v[i])) {
            return false;
        }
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
    std::string quoted = "\"";
    for (const char c : text) {
        quoted += c;
        if (c == '"') {
            quoted += '"';
        }
    }
    return quoted + "\"";
}

// The detection results a row prints, compared across repetitions.
struct Result
{
    PupilEllipse pupil;
    double eyeOpenRatio = 0.0;
    ReflectionSpot reflection;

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

bool parseDetectArguments(int argc, const char* const* argv, DetectOptions& options,
                          std::string& error)
{
    options = DetectOptions{};
    bool onlyFiles = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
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
    out << kHeader << '\n';
    bool badInput = false;
    bool disagreement = false;
    // One record serves every file, as one slot would; a sequence carries the previous
    // frame's result over as the capture loop does.
    auto rec = std::make_unique<FrameRecord>();
    PupilEllipse previousPupil;
    double previousOpenRatio = 0.0;
    std::int64_t previousFrameId = 0;
    bool havePrevious = false;
    tagRECT movingRect{};
    bool movingRectSet = false;

    for (std::size_t index = 0; index < options.files.size(); ++index) {
        const std::string& file = options.files[index];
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
        FrameImage& frame = rec->image;
        if (frame.width != image->width || frame.height != image->height || !frame.pixels) {
            frame.pixels = std::make_unique<std::uint8_t[]>(image->pixels.size());
            frame.width = image->width;
            frame.height = image->height;
            frame.bitsPerPixel = 8;
        }
        std::copy(image->pixels.begin(), image->pixels.end(), frame.pixels.get());
        // A file that could not be read leaves a gap in the ids, like a dropped frame.
        frame.cameraFrameId = static_cast<std::int64_t>(index);
        frame.sequence = static_cast<std::int64_t>(index);

        ImgProc_Parameter settings;
        settings.PupilThreshold = options.threshold;
        settings.RefThreshold = options.reflectionThreshold;
        settings.roi = options.roi.value_or(tagRECT{1, 1, image->width - 1, image->height - 1});
        if (!movingRectSet) {
            movingRect = settings.roi;
            movingRectSet = true;
        }
        const std::int32_t roiWidth = std::abs(settings.roi.right - settings.roi.left);
        const std::int32_t roiHeight = std::abs(settings.roi.bottom - settings.roi.top);
        rec->imgProc = settings;
        if (options.sequence && settings.IsMovingROI) {
            rec->imgProc.roi = movingRect;
        }
        const bool track =
            options.sequence && havePrevious && shouldTrack(*rec, previousPupil, previousFrameId);

        double fastest = std::numeric_limits<double>::infinity();
        Result first;
        bool consistent = true;
        for (int run = 0; run < options.repeat; ++run) {
            const auto start = std::chrono::steady_clock::now();
            if (track) {
                rec->detectFromPrevious(previousPupil, previousOpenRatio);
            } else {
                rec->detectFullFrame();
            }
            const auto stop = std::chrono::steady_clock::now();
            fastest =
                std::min(fastest, std::chrono::duration<double, std::micro>(stop - start).count());
            const Result now{rec->pupil, rec->eyeOpenRatio, rec->reflection};
            if (run == 0) {
                first = now;
            } else if (!(now == first)) {
                consistent = false;
            }
        }
        if (!consistent) {
            err << "ocumetra-detect: " << file << ": repeated detections disagree\n";
            disagreement = true;
        }
        // Flushed row by row, so whoever reads a pipe has every finished row even if the
        // run is cut short.
        out << formatRow(file, first, fastest) << '\n' << std::flush;

        if (options.sequence) {
            previousPupil = first.pupil;
            previousOpenRatio = first.eyeOpenRatio;
            previousFrameId = frame.cameraFrameId;
            havePrevious = true;
            movingRect = movingSearchRect(first.pupil, roiWidth, roiHeight, frame.width,
                                          frame.height, movingRect);
        }
    }
    out.flush();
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
