// SPDX-License-Identifier: GPL-3.0-or-later
// The pixels and stamps of one camera frame, as handed over by the camera object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace ocu {

// 8-bit monochrome, row by row, width bytes per row, rows back to back. The pixel
// buffer is created by the first grab into a slot and replaced only when width,
// height or bits per pixel change.
struct FrameImage
{
    std::unique_ptr<std::uint8_t[]> pixels;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t bitsPerPixel = 0;
    std::int64_t cameraTime = 0;    // camera chunk time stamp, nanoseconds
    std::int64_t cameraFrameId = 0; // camera chunk frame id
    std::int64_t sequence = 0;      // capture-loop sequence number
    std::int64_t hostTicks = 0;     // performance counter when the frame was handed over
};

} // namespace ocu
