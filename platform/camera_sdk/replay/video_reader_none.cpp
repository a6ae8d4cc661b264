// SPDX-License-Identifier: GPL-3.0-or-later
// Reading recorded eye video in a build without FFmpeg: every file is refused.
#include "platform/camera_sdk/replay/video_reader.h"

#include "platform/camera_sdk/camera_sdk.h"

namespace ocu::platform {
namespace {

[[noreturn]] void refuse(const std::filesystem::path& path)
{
    throw CameraSdkError(path.string() +
                         ": this build cannot read eye video (built without FFmpeg)");
}

} // namespace

void routeVideoLibraryLog() {}

bool videoReadingAvailable()
{
    return false;
}

std::unique_ptr<VideoReader> VideoReader::open(const std::filesystem::path& path, int, int)
{
    refuse(path);
}

std::int64_t countVideoFrames(const std::filesystem::path& path)
{
    refuse(path);
}

} // namespace ocu::platform
