// SPDX-License-Identifier: GPL-3.0-or-later
// The pixels and stamps of one camera frame, as handed over by the camera object.
#pragma once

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

    // Takes the size of a new frame and returns its byte count: the pixel buffer is
    // made anew only when the size differs or there is none, and is released for a
    // frame of no bytes. The count is a 64-bit product, so a nonsensical size cannot
    // overflow it.
    std::int64_t shape(std::int32_t newWidth, std::int32_t newHeight, std::int32_t newBitsPerPixel);
};

} // namespace ocu
