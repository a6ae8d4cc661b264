// SPDX-License-Identifier: GPL-3.0-or-later
#include "frame/frame_image.h"

#include <cstddef>

namespace ocu {

// Sizes a frame's pixel buffer and reports its bytes: 640 x 480 at 8 bits gives 307200.
std::int64_t FrameImage::shape(std::int32_t newWidth, std::int32_t newHeight,
                               std::int32_t newBitsPerPixel)
{
    const std::int64_t bytes =
        static_cast<std::int64_t>(newWidth) * newHeight * newBitsPerPixel / 8;
    if (newWidth != width || newHeight != height || newBitsPerPixel != bitsPerPixel || !pixels) {
        width = newWidth;
        height = newHeight;
        bitsPerPixel = newBitsPerPixel;
        // The old buffer is freed before the new one is allocated, so both are never held
        // together; new pixels start at zero.
        pixels.reset();
        if (bytes > 0) {
            pixels = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(bytes));
        }
    }
    return bytes;
}

} // namespace ocu
