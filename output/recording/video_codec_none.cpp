// SPDX-License-Identifier: GPL-3.0-or-later
// The eye-video codec seam in a build without FFmpeg: everything refuses with a message.
#include "output/recording/video_codec.h"

namespace ocu {
namespace {

constexpr const char* kNoCodecs = "this build has no eye-video support (built without FFmpeg)";

} // namespace

bool videoCodecsAvailable()
{
    return false;
}

std::unique_ptr<FrameEncoder> FrameEncoder::create(VideoCodec, std::int32_t, std::int32_t,
                                                   std::string& error)
{
    error = kNoCodecs;
    return nullptr;
}

std::unique_ptr<VideoFileWriter> VideoFileWriter::create(const std::filesystem::path&, VideoCodec,
                                                         std::int32_t, std::int32_t,
                                                         const std::vector<std::uint8_t>&,
                                                         std::string& error)
{
    error = kNoCodecs;
    return nullptr;
}

} // namespace ocu
