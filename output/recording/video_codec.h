// SPDX-License-Identifier: GPL-3.0-or-later
// The eye-video codec seam of the recorder: whole 8-bit grey frames to packets, and
// packets into a Matroska file. FFmpeg stays inside the .cpp; a build without it gets
// versions that refuse with a message.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace ocu {

enum class VideoCodec {
    Ffv1, // lossless, compressed about 2.3 : 1 on eye images
    Raw,  // uncompressed 8-bit grey, for disks fast enough to take it
};

// True when this build can write eye video.
bool videoCodecsAvailable();

// One encoder context. Every frame is coded on its own (a key frame), so that several
// contexts can code consecutive frames in parallel and a damaged frame spoils only
// itself. One thread at a time.
class FrameEncoder
{
public:
    // Null with a message when the codec cannot be opened for this size.
    static std::unique_ptr<FrameEncoder> create(VideoCodec codec, std::int32_t width,
                                                std::int32_t height, std::string& error);
    virtual ~FrameEncoder() = default;
    // Codes width x height bytes, rows back to back, into packet (replaced). False with
    // a message on a codec failure.
    virtual bool encode(const std::uint8_t* pixels, std::vector<std::uint8_t>& packet,
                        std::string& error) = 0;
    // The codec's global header; equal for every context of the same codec and size.
    virtual const std::vector<std::uint8_t>& header() const = 0;
};

// A Matroska file with one video stream of key frames. One thread at a time.
class VideoFileWriter
{
public:
    // Creates the file (replacing one of the same name) and writes its header. Null with
    // a message on failure.
    static std::unique_ptr<VideoFileWriter>
    create(const std::filesystem::path& path, VideoCodec codec, std::int32_t width,
           std::int32_t height, const std::vector<std::uint8_t>& header, std::string& error);
    virtual ~VideoFileWriter() = default;
    // Appends one packet with its time stamp in milliseconds (not decreasing).
    virtual bool write(const std::vector<std::uint8_t>& packet, std::int64_t timeMs,
                       std::string& error) = 0;
    // Writes the index and closes the file; without it the file is truncated. Once.
    virtual bool finish(std::string& error) = 0;
};

} // namespace ocu
