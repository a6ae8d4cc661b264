// SPDX-License-Identifier: GPL-3.0-or-later
#include "output/network/net_line.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace ocu {

namespace {

// Longest fixed-notation double: 309 integer digits, sign, point, 3 decimals.
constexpr std::size_t kMaxField = 320;

// Appends `value` with `precision` decimals, right-aligned in `width` columns, as printf's
// "%<width>.<precision>f" does. std::to_chars with a precision is specified to give
// printf's digits in the "C" locale, including "nan", "-nan" and "inf".
char* appendFixed(char* out, double value, int precision, int width)
{
    char field[kMaxField];
    const auto result =
        std::to_chars(field, field + sizeof field, value, std::chars_format::fixed, precision);
    const auto length = static_cast<int>(result.ptr - field);
    for (int pad = width - length; pad > 0; --pad) {
        *out++ = ' ';
    }
    std::memcpy(out, field, static_cast<std::size_t>(length));
    return out + length;
}

} // namespace

NetLine::NetLine(std::string_view text)
{
    if (text.size() <= kInlineCapacity) {
        std::memcpy(inlineText.data(), text.data(), text.size());
        inlineSize = static_cast<std::uint8_t>(text.size());
    } else {
        spill.assign(text);
    }
}

NetLine formatSampleLine(double time, double x, double y, double pupil, double openRatio)
{
    char text[5 * kMaxField + 8];
    char* end = appendFixed(text, time, 3, 8);
    for (const double value : {x, y, pupil, openRatio}) {
        *end++ = ',';
        end = appendFixed(end, value, 2, 6);
    }
    *end++ = '\n';
    return NetLine(std::string_view(text, static_cast<std::size_t>(end - text)));
}

double cameraSeconds(std::int64_t cameraTime, std::int64_t firstFrameCameraTime)
{
    // Wrap-around subtraction avoids signed overflow on garbage stamps.
    const auto difference = static_cast<std::int64_t>(
        static_cast<std::uint64_t>(cameraTime) - static_cast<std::uint64_t>(firstFrameCameraTime));
    return std::fabs(static_cast<double>(difference)) / 1e9;
}

} // namespace ocu
