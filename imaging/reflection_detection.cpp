// SPDX-License-Identifier: GPL-3.0-or-later
// Corneal reflection: the bright spot nearest the pupil, measured on 3 x 3 means.
#include "imaging/frame_record.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace ocu {
namespace {

constexpr std::int32_t kBlock = 64;

// The largest of count bytes. Whole blocks go through kBlock running maxima, which the
// compiler keeps in several vector registers, so the pass is not one long chain of
// dependent maxima.
std::uint8_t brightestOf(const std::uint8_t* bytes, std::int32_t count)
{
    std::uint8_t lanes[kBlock] = {};
    std::int32_t i = 0;
    for (; i + kBlock <= count; i += kBlock) {
        for (std::int32_t j = 0; j < kBlock; ++j) {
            lanes[j] = lanes[j] < bytes[i + j] ? bytes[i + j] : lanes[j];
        }
    }
    std::uint8_t brightest = 0;
    for (std::int32_t j = 0; j < kBlock; ++j) {
        brightest = brightest < lanes[j] ? lanes[j] : brightest;
    }
    for (; i < count; ++i) {
        brightest = brightest < bytes[i] ? bytes[i] : brightest;
    }
    return brightest;
}

} // namespace

bool FrameRecord::findReflection(std::int32_t px, std::int32_t py, const tagRECT& rect)
{
    reflection = ReflectionSpot{};
    const std::int32_t width = image.width;
    const std::int32_t height = image.height;
    const int threshold = imgProc.RefThreshold;

    const std::int32_t left = rect.left <= 1 ? 1 : rect.left;
    const std::int32_t top = rect.top <= 1 ? 1 : rect.top;
    const std::int32_t right = rect.right < width ? rect.right : width - 2;
    const std::int32_t bottom = rect.bottom < height ? rect.bottom : height - 2;
    const std::int32_t cols = right - left;
    const std::int32_t rows = bottom - top;
    // Negative counts (a rectangle outside the image) are as empty as zero ones.
    if (cols <= 0 || rows <= 0 || !image.pixels) {
        return false;
    }

    // Full-resolution labelling of the pixels at or above the threshold. Every pixel
    // visited lies in 1..width - 2 by 1..height - 2 (left, top >= 1; x < right, and
    // right <= width - 1), so none takes the border value 0. Rows without a bright
    // pixel, nearly all of them, are found by one vectorised maximum and only cleared.
    reflectionLabels.reset(cols, rows);
    for (std::int32_t r = 0; r < rows; ++r) {
        reflectionLabels.clearRow(r);
        const std::uint8_t* line =
            image.pixels.get() + static_cast<std::ptrdiff_t>(top + r) * width + left;
        if (brightestOf(line, cols) < threshold) {
            continue;
        }
        // A bright row: only its blocks that hold a bright pixel are read pixel by pixel.
        for (std::int32_t from = 0; from < cols; from += kBlock) {
            const std::int32_t to = std::min(from + kBlock, cols);
            if (brightestOf(line + from, to - from) < threshold) {
                continue;
            }
            for (std::int32_t c = from; c < to; ++c) {
                if (line[c] >= threshold) {
                    reflectionLabels.mark(c, r);
                }
            }
        }
    }
    if (reflectionLabels.labelCount == 0) {
        return false;
    }

    // Nearest candidate of at least six pixels by city-block distance to its box centre;
    // of equal distances the lowest label (the one met first) wins.
    std::int32_t chosen = 0;
    std::int64_t nearest = std::numeric_limits<std::int64_t>::max();
    for (std::int32_t label = 1; label <= reflectionLabels.labelCount; ++label) {
        const BlobBox& box = reflectionLabels.boxes[label];
        if (box.area < 6) {
            continue;
        }
        const std::int64_t cx = left + (box.left + box.right) / 2;
        const std::int64_t cy = top + (box.top + box.bottom) / 2;
        const std::int64_t distance = std::llabs(px - cx) + std::llabs(py - cy);
        if (distance < nearest) {
            nearest = distance;
            chosen = label;
        }
    }
    if (chosen == 0) {
        return false;
    }
    const BlobBox box = reflectionLabels.boxes[chosen];

    // Window: 4 pixels before the spot's box, 3 after it, kept inside the image.
    const std::int32_t x0 = std::max(left + box.left - 4, 1);
    const std::int32_t x1 = left + box.right + 4 < width - 1 ? left + box.right + 4 : width - 2;
    const std::int32_t y0 = std::max(top + box.top - 4, 1);
    const std::int32_t y1 = top + box.bottom + 4 < height - 1 ? top + box.bottom + 4 : height - 2;
    const int meanThreshold = 8 * threshold / 10;
    std::int64_t sumV = 0;
    std::int64_t sumVX = 0;
    std::int64_t sumVY = 0;
    std::int32_t minX = width;
    std::int32_t minY = height;
    std::int32_t maxX = 0;
    std::int32_t maxY = 0;
    for (std::int32_t y = y0; y < y1; ++y) {
        for (std::int32_t x = x0; x < x1; ++x) {
            int v = 0;
            if (x >= 1 && x <= width - 2 && y >= 1 && y <= height - 2) {
                const std::uint8_t* c =
                    image.pixels.get() + static_cast<std::ptrdiff_t>(y) * width + x;
                const std::uint8_t* u = c - width;
                const std::uint8_t* d = c + width;
                const int sum = u[-1] + u[0] + u[1] + c[-1] + c[0] + c[1] + d[-1] + d[0] + d[1];
                v = sum / 9;
            }
            if (v > meanThreshold) {
                sumV += v;
                sumVX += static_cast<std::int64_t>(v) * x;
                sumVY += static_cast<std::int64_t>(v) * y;
                minX = std::min(minX, x);
                maxX = std::max(maxX, x);
                minY = std::min(minY, y);
                maxY = std::max(maxY, y);
            }
        }
    }
    if (sumV == 0) {
        return false;
    }
    reflection.centerX = static_cast<double>(sumVX) / static_cast<double>(sumV);
    reflection.centerY = static_cast<double>(sumVY) / static_cast<double>(sumV);
    reflection.left = minX;
    reflection.top = minY;
    reflection.right = maxX;
    reflection.bottom = maxY;
    reflection.width = static_cast<double>(maxX - minX);
    reflection.height = static_cast<double>(maxY - minY);
    return true;
}

} // namespace ocu
