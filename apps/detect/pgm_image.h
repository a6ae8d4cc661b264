// SPDX-License-Identifier: GPL-3.0-or-later
// Reading 8-bit binary PGM (P5) images.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ocu {

struct PgmImage
{
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint8_t> pixels; // rows top to bottom, width bytes each
};

// What the header of a P5 image declares.
struct PgmHeader
{
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::size_t pixelOffset = 0; // where the pixels start, in bytes from the file's start
    std::size_t pixelBytes() const
    {
        return static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    }
};

// Longest header (magic, three numbers, comments) that the reader looks at.
constexpr std::size_t kMaxPgmHeaderBytes = 64 * 1024;

// Parses the header at the start of `data` (which may hold just a prefix of the file):
// a P5 file with sides 1..65536 and a maximum value of 1..255. On failure returns
// nothing and sets error to a reason.
std::optional<PgmHeader> parsePgmHeader(std::string_view data, std::string& error);

// A whole image held in memory: the header, then exactly the declared pixel bytes
// (anything after them is ignored).
std::optional<PgmImage> decodePgm(std::string_view data, std::string& error);

// Reads a P5 file; grey values are taken as stored. Only regular files are read (a
// folder, a device such as /dev/zero or a pipe is refused), and no more bytes than the
// header declares. On failure returns nothing and sets error to a reason (without the
// file name). Never throws for what is on disk.
std::optional<PgmImage> readPgm(const std::string& path, std::string& error);

// Writes a P5 file with maximum value 255; false when the file cannot be written.
bool writePgm(const std::string& path, std::int32_t width, std::int32_t height,
              const std::uint8_t* pixels);

} // namespace ocu
