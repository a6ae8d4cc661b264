// SPDX-License-Identifier: GPL-3.0-or-later
// Small synthetic eye images drawn into a FrameRecord for the detector tests.
#pragma once

#include "imaging/frame_record.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

namespace ocu::testing {

// A frame of the given size filled with one grey level, default settings and the
// search rectangle {1, 1, width - 1, height - 1}.
inline void makeImage(FrameRecord& rec, int width, int height, std::uint8_t fill)
{
    rec.image.width = width;
    rec.image.height = height;
    rec.image.bitsPerPixel = 8;
    rec.image.pixels = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(width) * height);
    std::memset(rec.image.pixels.get(), fill, static_cast<std::size_t>(width) * height);
    rec.imgProc.roi = tagRECT{1, 1, width - 1, height - 1};
}

inline void setPixel(FrameRecord& rec, int x, int y, std::uint8_t value)
{
    if (x >= 0 && y >= 0 && x < rec.image.width && y < rec.image.height) {
        rec.image.pixels[static_cast<std::size_t>(y) * rec.image.width + x] = value;
    }
}

inline std::uint8_t pixel(const FrameRecord& rec, int x, int y)
{
    return rec.image.pixels[static_cast<std::size_t>(y) * rec.image.width + x];
}

// Pixels [x0, x1) x [y0, y1).
inline void fillRect(FrameRecord& rec, int x0, int y0, int x1, int y1, std::uint8_t value)
{
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            setPixel(rec, x, y, value);
        }
    }
}

// Every pixel whose centre lies inside the ellipse (semi-axes a along the direction
// angleRad, b across it) takes the value.
inline void fillEllipse(FrameRecord& rec, double cx, double cy, double a, double b, double angleRad,
                        std::uint8_t value)
{
    const double c = std::cos(angleRad);
    const double s = std::sin(angleRad);
    for (int y = 0; y < rec.image.height; ++y) {
        for (int x = 0; x < rec.image.width; ++x) {
            const double dx = x - cx;
            const double dy = y - cy;
            const double u = (dx * c + dy * s) / a;
            const double v = (-dx * s + dy * c) / b;
            if (u * u + v * v <= 1.0) {
                setPixel(rec, x, y, value);
            }
        }
    }
}

inline void fillDisc(FrameRecord& rec, double cx, double cy, double r, std::uint8_t value)
{
    fillEllipse(rec, cx, cy, r, r, 0.0, value);
}

} // namespace ocu::testing
