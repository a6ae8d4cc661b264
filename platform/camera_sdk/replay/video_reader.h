// SPDX-License-Identifier: GPL-3.0-or-later
// Reading a recorded eye video (Matroska) frame by frame as 8-bit grey. FFmpeg stays
// inside the .cpp; a build without it refuses every file with a message.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

namespace ocu::platform {

// True when this build can read eye video.
bool videoReadingAvailable();

// Sends the video library's own log through this program's diagnostics: warnings and
// errors as whole lines "video library: ..." on standard error, written in one piece so
// that they do not break into other lines; everything below warnings is dropped. Every
// reader and writer of video calls it; the first call installs it. Any thread.
void routeVideoLibraryLog();

// One thread at a time. Every failure throws CameraSdkError with a reason that names the
// file.
class VideoReader
{
public:
    // Opens the file and decodes its first frame, so that a file which is no video, holds
    // no frame or whose first frame is damaged is refused here. 8-bit grey video plays
    // as it is; of another 8-bit format the luma plane is taken. With a stride above 1
    // the reader plays only frames offset, offset + stride, ... and passes over the
    // others without decoding them, so that several readers can decode one file side by
    // side (its frames must be key frames, as recorded ones are).
    static std::unique_ptr<VideoReader> open(const std::filesystem::path& path, int stride = 1,
                                             int offset = 0);
    virtual ~VideoReader() = default;

    virtual std::int32_t width() const = 0;
    virtual std::int32_t height() const = 0;
    // The stream's average frame rate; 0 when the file does not say.
    virtual double frameRate() const = 0;

    // The next frame of this reader into width x height bytes; its time stamp in
    // milliseconds. False at the end of the file. Throws on a frame that does not decode or fails
    // its checksum.
    virtual bool next(std::uint8_t* pixels, std::int64_t& timeMs) = 0;
};

// The number of frames in the file, counted from its packets without decoding. Throws
// when the file cannot be read to its end.
std::int64_t countVideoFrames(const std::filesystem::path& path);

} // namespace ocu::platform
