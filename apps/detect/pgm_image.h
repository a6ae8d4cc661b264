// SPDX-License-Identifier: GPL-3.0-or-later
// Reading 8-bit binary PGM (P5) images.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ocu {

struct PgmImage
{
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint8_t> pixels; // rows top to bottom, width bytes each
};

// Reads a P5 file with a maximum value of 1..255; grey values are taken as stored.
// On failure returns nothing and sets error to a reason (without the file name).
std::optional<PgmImage> readPgm(const std::string& path, std::string& error);

// Writes a P5 file with maximum value 255; false when the file cannot be written.
bool writePgm(const std::string& path, std::int32_t width, std::int32_t height,
              const std::uint8_t* pixels);

} // namespace ocu
