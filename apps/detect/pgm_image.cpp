// SPDX-License-Identifier: GPL-3.0-or-later
// Reading and writing 8-bit binary PGM images.
#include "apps/detect/pgm_image.h"

#include <cctype>
#include <fstream>
#include <iterator>
#include <limits>

namespace ocu {
namespace {

// Reads one header number, skipping whitespace and '#' comments before it. False on a
// missing or malformed number, or one above limit.
bool readHeaderNumber(const std::string& data, std::size_t& pos, std::int64_t limit,
                      std::int64_t& value)
{
    while (pos < data.size()) {
        const unsigned char c = static_cast<unsigned char>(data[pos]);
        if (c == '#') {
            while (pos < data.size() && data[pos] != '\n' && data[pos] != '\r') {
                ++pos;
            }
        } else if (std::isspace(c) != 0) {
            ++pos;
        } else {
            break;
        }
    }
    if (pos >= data.size() || std::isdigit(static_cast<unsigned char>(data[pos])) == 0) {
        return false;
    }
    value = 0;
    while (pos < data.size() && std::isdigit(static_cast<unsigned char>(data[pos])) != 0) {
        value = value * 10 + (data[pos] - '0');
        if (value > limit) {
            return false;
        }
        ++pos;
    }
    return true;
}

} // namespace

std::optional<PgmImage> readPgm(const std::string& path, std::string& error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open the file";
        return std::nullopt;
    }
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (data.size() < 2 || data[0] != 'P' || data[1] != '5') {
        error = "not a binary PGM image (P5)";
        return std::nullopt;
    }
    std::size_t pos = 2;
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::int64_t maxValue = 0;
    constexpr std::int64_t kMaxSide = 1 << 16;
    if (!readHeaderNumber(data, pos, kMaxSide, width) ||
        !readHeaderNumber(data, pos, kMaxSide, height) ||
        !readHeaderNumber(data, pos, 65535, maxValue)) {
        error = "malformed PGM header";
        return std::nullopt;
    }
    if (width < 1 || height < 1) {
        error = "empty image";
        return std::nullopt;
    }
    if (maxValue < 1 || maxValue > 255) {
        error = "not an 8-bit PGM image (maximum value " + std::to_string(maxValue) + ")";
        return std::nullopt;
    }
    // Exactly one whitespace character separates the header from the pixels.
    if (pos >= data.size() || std::isspace(static_cast<unsigned char>(data[pos])) == 0) {
        error = "malformed PGM header";
        return std::nullopt;
    }
    ++pos;
    const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    if (data.size() - pos < count) {
        error = "truncated pixel data";
        return std::nullopt;
    }
    PgmImage image;
    image.width = static_cast<std::int32_t>(width);
    image.height = static_cast<std::int32_t>(height);
    image.pixels.assign(data.begin() + static_cast<std::ptrdiff_t>(pos),
                        data.begin() + static_cast<std::ptrdiff_t>(pos + count));
    return image;
}

bool writePgm(const std::string& path, std::int32_t width, std::int32_t height,
              const std::uint8_t* pixels)
{
    std::ofstream out(path, std::ios::binary);
    out << "P5\n" << width << ' ' << height << "\n255\n";
    out.write(reinterpret_cast<const char*>(pixels),
              static_cast<std::streamsize>(width) * static_cast<std::streamsize>(height));
    return static_cast<bool>(out);
}

} // namespace ocu
