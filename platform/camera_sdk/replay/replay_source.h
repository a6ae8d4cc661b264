// SPDX-License-Identifier: GPL-3.0-or-later
// A recording opened for replay: an eye video with its side file of stamps, or a folder
// of PGM images in name order. Used by the replay camera and by offline detection.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace ocu::platform {

// One row of a video's side file ("frame,camera_time,host_time,sequence").
struct VideoSideRow
{
    std::int64_t frame = 0;      // camera frame id
    std::int64_t cameraTime = 0; // camera time stamp, nanoseconds
    std::int64_t hostTime = 0;   // host performance counter
    std::int64_t sequence = 0;   // capture-loop sequence number
};

// The side file beside a video: the same name with ".csv" for its extension.
std::filesystem::path sideFileOf(const std::filesystem::path& video);

// Reads a side file; throws CameraSdkError naming the line that is not a row.
std::vector<VideoSideRow> readVideoSideFile(const std::filesystem::path& path);

// The camera stamps of one replayed frame.
struct ReplayStamp
{
    std::int64_t frameId = 0;
    std::int64_t cameraTime = 0; // nanoseconds
};

// One thread at a time. Every failure throws CameraSdkError with a reason naming the
// file.
class ReplaySource
{
public:
    // A folder plays its *.pgm images (8-bit P5) in name order as frames 0, 1, 2, ... at
    // kFolderFrameRate. A file plays as a video; when its side file exists, the frames
    // carry the recorded frame ids and camera times and the side file is the list of
    // the recording: a side file that lists more frames than the video holds (a
    // truncated recording), or whose ids go backwards or repeat, refuses the file; a
    // video that holds more frames than its side file lists plays only the listed ones
    // (notes() says so). Without a side file the ids count from 0 and the times come
    // from the video; a frame whose time goes backwards ends the replay with an error.
    // With a stride above 1 the source plays only frames offset, offset + stride, ...;
    // several such sources decode one recording side by side.
    static std::unique_ptr<ReplaySource> open(const std::filesystem::path& path, int stride = 1,
                                              int offset = 0);
    virtual ~ReplaySource() = default;

    static constexpr double kFolderFrameRate = 60.0;

    std::int32_t width() const { return frameWidth; }
    std::int32_t height() const { return frameHeight; }
    std::int64_t frameCount() const { return frames; } // of the whole recording
    // Frames per second of the recording: from the recorded camera times when there
    // are any, else what the file says.
    double frameRate() const { return rate; }
    // What the operator should know about the recording (empty: nothing).
    const std::string& notes() const { return recordingNotes; }

    // The next frame of this source into width x height bytes, and its stamps. False
    // after its last.
    virtual bool next(std::uint8_t* pixels, ReplayStamp& stamp) = 0;

protected:
    int stride = 1;
    std::int64_t nextFrame = 0; // the recording's number of the frame next() gives next
    std::int32_t frameWidth = 0;
    std::int32_t frameHeight = 0;
    std::int64_t frames = 0;
    double rate = kFolderFrameRate;
    std::string recordingNotes;
};

// An 8-bit binary PGM (P5, maximum value 1 to 255) read whole. Throws CameraSdkError.
struct PgmImage
{
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint8_t> pixels;
};
PgmImage readPgm(const std::filesystem::path& path);

} // namespace ocu::platform
