// SPDX-License-Identifier: GPL-3.0-or-later
// Replay sources: recorded video with its side file, and folders of PGM images.
#include "platform/camera_sdk/replay/replay_source.h"

#include "platform/camera_sdk/camera_sdk.h"
#include "platform/camera_sdk/replay/video_reader.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <fstream>
#include <optional>
#include <system_error>

namespace ocu::platform {
namespace {

// Turns a recorded video or a folder of PGM images into a sequence of 8-bit frames, each stamped
// with an id and a camera time. ReplaySource::open() chooses the source by the kind of path; the
// source's constructor then sets size, frame count and rate, and next() delivers frames until it
// returns false. Stride and offset let several sources share one recording, while frame numbers
// stay those of the whole recording. Video stamps come from the CSV side file when there is one,
// otherwise from the video's own times. Unusable input is reported as a CameraSdkError that names
// the path.
[[noreturn]] void refuse(const std::filesystem::path& path, const std::string& why)
{
    throw CameraSdkError(path.string() + ": " + why);
}

// Accepts exactly four integers and three commas. A final carriage return is dropped, so
// "12,5000,7000,3\r" parses, while "12,5000, 7000,3" fails because from_chars does not skip
// spaces. A number too large for 64 bits fails as well. After a failure `row` may be partly filled
// and must not be used.
bool parseRow(const std::string& line, VideoSideRow& row)
{
    std::int64_t* fields[] = {&row.frame, &row.cameraTime, &row.hostTime, &row.sequence};
    const char* p = line.data();
    const char* end = line.data() + line.size();
    if (end != p && end[-1] == '\r') {
        --end;
    }
    for (std::size_t i = 0; i < 4; ++i) {
        const auto [next, ec] = std::from_chars(p, end, *fields[i]);
        if (ec != std::errc() || next == p) {
            return false;
        }
        p = next;
        if (i < 3) {
            if (p == end || *p != ',') {
                return false;
            }
            ++p;
        }
    }
    // Anything left over, such as a fifth column, makes the row invalid.
    return p == end;
}

class VideoSource final : public ReplaySource
{
public:
    VideoSource(const std::filesystem::path& path, int sourceStride, int offset)
    {
        stride = sourceStride;
        nextFrame = offset;
        videoPath = path;
        // The reader gets the same stride and offset as nextFrame, and the two must advance
        // together: nextFrame picks the side file row for the picture the reader returns.
        reader = VideoReader::open(path, sourceStride, offset);
        frameWidth = reader->width();
        frameHeight = reader->height();
        // Counts the whole video, not this source's share, because the side file lists the whole
        // recording too.
        frames = countVideoFrames(path);
        const std::filesystem::path side = sideFileOf(path);
        std::error_code ec;
        if (std::filesystem::exists(side, ec)) {
            rows = readVideoSideFile(side);
            const auto listed = static_cast<std::int64_t>(rows.size());
            if (listed < frames) {
                // The side file is the list of what was recorded: frames after its last
                // row have no stamps and are not played.
                recordingNotes = path.string() + ": holds " + std::to_string(frames) +
                                 " frames but its side file " + side.filename().string() +
                                 " lists " + std::to_string(listed) + "; only the " +
                                 std::to_string(listed) + " listed frames are played";
                frames = listed;
            } else if (listed > frames) {
                refuse(path, "holds " + std::to_string(frames) + " frames but its side file " +
                                 side.filename().string() + " lists " + std::to_string(listed) +
                                 " (an unfinished or truncated recording)");
            }
        }
        rate = reader->frameRate();
        if (rows.size() > 1) {
            const double span =
                static_cast<double>(rows.back().cameraTime - rows.front().cameraTime);
            if (span > 0.0) {
                // n rows span n - 1 intervals: 251 rows covering 1,000,000,000 ns give 250 frames
                // per second. If the span is zero or negative, the video's own rate stays.
                rate = static_cast<double>(rows.size() - 1) * 1e9 / span;
            }
        }
        // Written as a negation so that a NaN rate is replaced too.
        if (!(rate > 0.0)) {
            rate = kFolderFrameRate;
        }
    }

    bool next(std::uint8_t* pixels, ReplayStamp& stamp) override
    {
        std::int64_t timeMs = 0;
        // The count is tested first, so frames beyond the last listed row are not even read.
        if (nextFrame >= frames || !reader->next(pixels, timeMs)) {
            return false;
        }
        // With a side file, `frames` equals the number of rows, so every frame takes its stamp
        // from its row. The other branch serves videos without one.
        if (nextFrame < static_cast<std::int64_t>(rows.size())) {
            const VideoSideRow& row = rows[static_cast<std::size_t>(nextFrame)];
            stamp = {row.frame, row.cameraTime};
        } else {
            // Without a side file the video's own times are the only order there is:
            // a frame that goes back in time is not part of this recording.
            if (lastTimeMs && timeMs < *lastTimeMs) {
                throw CameraSdkError(videoPath.string() + ": frame " + std::to_string(nextFrame) +
                                     " goes back in time (" + std::to_string(timeMs) +
                                     " ms after " + std::to_string(*lastTimeMs) +
                                     " ms); frames after the recording's end?");
            }
            lastTimeMs = timeMs;
            // The position in the recording serves as the id, and milliseconds become nanoseconds:
            // 40 ms is stored as 40,000,000.
            stamp = {nextFrame, timeMs * 1'000'000};
        }
        // Reached only after success; a frame that throws does not advance the position.
        nextFrame += stride;
        return true;
    }

private:
    std::filesystem::path videoPath;
    std::unique_ptr<VideoReader> reader;
    std::vector<VideoSideRow> rows;
    std::optional<std::int64_t> lastTimeMs; // of the frame this source gave last
};

class FolderSource final : public ReplaySource
{
public:
    FolderSource(const std::filesystem::path& folder, int sourceStride, int offset)
    {
        stride = sourceStride;
        nextFrame = offset;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
            std::string ext = entry.path().extension().string();
            // Lower-casing lets "A.PGM" count as an image. The parameter is an unsigned char
            // because std::tolower is undefined for negative values.
            std::transform(ext.begin(), ext.end(), ext.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            if (ext == ".pgm" && entry.is_regular_file(ec)) {
                files.push_back(entry.path());
            }
        }
        // A folder that cannot be opened gives an empty loop instead of an exception, so this test
        // must come before the one for no files, which would report the wrong reason.
        if (ec) {
            refuse(folder, "cannot list the folder (" + ec.message() + ")");
        }
        if (files.empty()) {
            // A folder named like a video was most likely meant to be one.
            refuse(folder, folder.has_extension() && folder.extension() != ".pgm"
                               ? "is a folder, not a video file, and holds no .pgm image"
                               : "holds no .pgm image");
        }
        // Directory order is unspecified. Sorting also makes sources that share the folder agree
        // on which file is frame n. The order is by text, so "img10.pgm" comes before "img2.pgm"
        // unless the numbers are zero-padded.
        std::sort(files.begin(), files.end());
        // Only the first image is read here, and it fixes the size; next() checks the others as
        // they are played.
        const PgmImage first = readPgm(files.front());
        frameWidth = first.width;
        frameHeight = first.height;
        frames = static_cast<std::int64_t>(files.size());
        rate = kFolderFrameRate;
    }

    bool next(std::uint8_t* pixels, ReplayStamp& stamp) override
    {
        if (nextFrame >= frames) {
            return false;
        }
        const std::filesystem::path& file = files[static_cast<std::size_t>(nextFrame)];
        const PgmImage image = readPgm(file);
        // The caller's buffer is sized for the first image, so this check must come before the
        // copy to keep it in bounds.
        if (image.width != frameWidth || image.height != frameHeight) {
            refuse(file, "is " + std::to_string(image.width) + " x " +
                             std::to_string(image.height) + ", the first image " +
                             std::to_string(frameWidth) + " x " + std::to_string(frameHeight));
        }
        std::memcpy(pixels, image.pixels.data(), image.pixels.size());
        stamp.frameId = nextFrame;
        // The images carry no times, so they are spaced evenly: at a rate of 100, frame 3 gets
        // 30,000,000 ns. Computing from the index keeps rounding errors from adding up.
        stamp.cameraTime = static_cast<std::int64_t>(static_cast<double>(nextFrame) * 1e9 / rate);
        nextFrame += stride;
        return true;
    }

private:
    std::vector<std::filesystem::path> files;
};

} // namespace

std::filesystem::path sideFileOf(const std::filesystem::path& video)
{
    // Works on a copy because replace_extension() changes the path in place: "run1.avi" gives
    // "run1.csv" in the same folder.
    std::filesystem::path side = video;
    side.replace_extension(".csv");
    return side;
}

std::vector<VideoSideRow> readVideoSideFile(const std::filesystem::path& path)
{
    // Binary mode keeps carriage returns on every platform, which is why both the header check and
    // parseRow() allow for one.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        refuse(path, "cannot be opened");
    }
    std::string line;
    if (!std::getline(in, line) || (line != "frame,camera_time,host_time,sequence" &&
                                    line != "frame,camera_time,host_time,sequence\r")) {
        refuse(path, "is not a side file (its first line is not "
                     "\"frame,camera_time,host_time,sequence\")");
    }
    std::vector<VideoSideRow> rows;
    std::size_t lineNumber = 1;
    while (std::getline(in, line)) {
        ++lineNumber;
        VideoSideRow row;
        // A single bad row, even a blank line, refuses the whole file. Skipping it would shift
        // every later row onto the wrong video frame.
        if (!parseRow(line, row)) {
            refuse(path, "line " + std::to_string(lineNumber) +
                             " is not four whole numbers separated by commas");
        }
        // Frame ids only grow in a recording; an id that goes back or repeats means rows
        // of another run (or a copy of this one) were appended.
        if (!rows.empty() && row.frame <= rows.back().frame) {
            refuse(path, "line " + std::to_string(lineNumber) + " has the frame id " +
                             std::to_string(row.frame) + ", not after the previous line's " +
                             std::to_string(rows.back().frame) + " (ids go backwards or repeat)");
        }
        rows.push_back(row);
    }
    return rows;
}

PgmImage readPgm(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        refuse(path, "cannot be opened");
    }
    char magic[2] = {};
    in.read(magic, 2);
    if (!in || magic[0] != 'P' || magic[1] != '5') {
        refuse(path, "is not a binary PGM image (P5)");
    }
    // Header numbers, separated by white space, with '#' comments up to the line end.
    auto number = [&](const char* what) -> long {
        // Skips white space and comments in any mix. At the end of the file no digit follows, so
        // the number is refused below.
        int c = in.get();
        for (;;) {
            while (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
                c = in.get();
            }
            if (c != '#') {
                break;
            }
            while (c != '\n' && c != EOF) {
                c = in.get();
            }
        }
        long value = 0;
        int digits = 0;
        // Nine digits at most keep the value within a 32-bit long; a tenth digit is refused below.
        while (c >= '0' && c <= '9' && digits < 9) {
            value = value * 10 + (c - '0');
            ++digits;
            c = in.get();
        }
        if (digits == 0 || (c >= '0' && c <= '9')) {
            refuse(path, std::string("has no valid ") + what + " in its header");
        }
        // Exactly one white space character is consumed after a number. After the maximum value
        // the next byte is therefore the first pixel, even if its value looks like white space.
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\v' && c != '\f') {
            refuse(path, std::string("has no valid ") + what + " in its header");
        }
        return value;
    };
    // The three calls must stay in this order, since each reads on from where the last one
    // stopped.
    const long width = number("width");
    const long height = number("height");
    const long maxValue = number("maximum value");
    if (width <= 0 || height <= 0 || width > 65535 || height > 65535) {
        refuse(path, "has an image size out of range");
    }
    // Above 255 a PGM file stores two bytes per pixel, which the read below does not handle.
    // Smaller maxima are accepted and the pixels are kept unscaled.
    if (maxValue < 1 || maxValue > 255) {
        refuse(path, "is not an 8-bit image (maximum value " + std::to_string(maxValue) + ")");
    }
    PgmImage image;
    image.width = static_cast<std::int32_t>(width);
    image.height = static_cast<std::int32_t>(height);
    image.pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    in.read(reinterpret_cast<char*>(image.pixels.data()),
            static_cast<std::streamsize>(image.pixels.size()));
    // Too few bytes refuse the image; bytes after the last pixel are ignored.
    if (in.gcount() != static_cast<std::streamsize>(image.pixels.size())) {
        refuse(path, "is cut short (" + std::to_string(in.gcount()) + " of " +
                         std::to_string(image.pixels.size()) + " pixel bytes)");
    }
    return image;
}

std::unique_ptr<ReplaySource> ReplaySource::open(const std::filesystem::path& path, int stride,
                                                 int offset)
{
    stride = std::max(1, stride);
    // Out-of-range values are corrected, not refused: a stride of 0 becomes 1, and offset 5 with
    // stride 2 becomes 1. The stride has to be fixed first, because it sets the upper limit here.
    offset = std::clamp(offset, 0, stride - 1);
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(status)) {
        refuse(path, "does not exist");
    }
    if (std::filesystem::is_directory(status)) {
        return std::make_unique<FolderSource>(path, stride, offset);
    }
    if (!std::filesystem::is_regular_file(status)) {
        refuse(path, "is neither a video file nor a folder of PGM images");
    }
    return std::make_unique<VideoSource>(path, stride, offset);
}

} // namespace ocu::platform
