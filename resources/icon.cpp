// SPDX-License-Identifier: GPL-3.0-or-later
// The application icon, drawn at any size: an eye with its pupil and a glint.
#include "resources/resources.h"

#include <algorithm>
#include <cmath>

namespace ocu {

namespace {

std::uint32_t argb(int a, int r, int g, int b)
{
    return (static_cast<std::uint32_t>(a) << 24) | (static_cast<std::uint32_t>(r) << 16) |
           (static_cast<std::uint32_t>(g) << 8) | static_cast<std::uint32_t>(b);
}

} // namespace

IconImage loadIcon(int id, int size)
{
    if (size < 1 || (id != res::IDI_OCUMETRA && id != res::IDI_SMALL && id != res::IDR_MAINFRAME)) {
        return {};
    }
    IconImage icon;
    icon.size = size;
    icon.argb.assign(static_cast<std::size_t>(size) * static_cast<std::size_t>(size), 0u);
    const double s = size;
    const double cx = s / 2.0;
    const double cy = s / 2.0;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            // Pixel centres, in units of the icon size.
            const double u = (x + 0.5 - cx) / s;
            const double v = (y + 0.5 - cy) / s;
            // The lids: two circular arcs meeting at the corners of the eye.
            const double lidRadius = 0.62;
            const double lidOffset = 0.42;
            const bool inEye = std::hypot(u, v - lidOffset) < lidRadius &&
                               std::hypot(u, v + lidOffset) < lidRadius;
            const double r = std::hypot(u, v);
            const double glint = std::hypot(u - 0.06, v + 0.06);
            std::uint32_t colour = 0;
            if (r < 0.09 && glint >= 0.035) {
                colour = argb(255, 10, 10, 10); // pupil
            } else if (glint < 0.035) {
                colour = argb(255, 255, 255, 255); // corneal reflection
            } else if (r < 0.2) {
                colour = argb(255, 70, 110, 140); // iris
            } else if (inEye) {
                colour = argb(255, 240, 240, 235); // sclera
            } else if (std::hypot(u, v - lidOffset) < lidRadius + 0.05 &&
                       std::hypot(u, v + lidOffset) < lidRadius + 0.05) {
                colour = argb(255, 40, 40, 40); // lid line
            }
            icon.argb[static_cast<std::size_t>(y) * static_cast<std::size_t>(size) +
                      static_cast<std::size_t>(x)] = colour;
        }
    }
    return icon;
}

} // namespace ocu
