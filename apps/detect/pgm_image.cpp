// SPDX-License-Identifier: GPL-3.0-or-later
// Reading and writing 8-bit binary PGM images.
#include "apps/detect/pgm_image.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace ocu {
namespace {

// The header's numbers run to the end of the bytes given.
constexpr const char* kPgmHeaderRanOut = "PGM header cut short";

// RanOut is kept apart from Malformed because the data may be only the start of a file. readPgm
// needs the difference to tell a header that is too long from one that is wrong.
enum class HeaderNumber {
    Read,
    Malformed, // no digit where a number belongs
    TooLarge,  // above the limit
    RanOut,    // the bytes ended before the number did
};

// Reads one header number, skipping whitespace and '#' comments before it.
HeaderNumber readHeaderNumber(std::string_view data, std::size_t& pos, std::int64_t limit,
                              std::int64_t& value)
{
    while (pos < data.size()) {
        const unsigned char c = static_cast<unsigned char>(data[pos]);
        // The comment is skipped up to its line break, which the whitespace branch then consumes.
        // Comments and blanks may follow each other in any number.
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
    if (pos >= data.size()) {
        return HeaderNumber::RanOut;
    }
    if (std::isdigit(static_cast<unsigned char>(data[pos])) == 0) {
        return HeaderNumber::Malformed;
    }
    value = 0;
    while (pos < data.size() && std::isdigit(static_cast<unsigned char>(data[pos])) != 0) {
        value = value * 10 + (data[pos] - '0');
        // Tested after every digit, so a long row of digits cannot overflow: with a limit of 65536
        // the value never gets beyond 655369 before it is refused.
        if (value > limit) {
            return HeaderNumber::TooLarge;
        }
        ++pos;
    }
    // A number that touches the end of the data is not accepted, as its next digit may lie just
    // past it: a prefix ending in "25" may belong to 255.
    return pos < data.size() ? HeaderNumber::Read : HeaderNumber::RanOut;
}

} // namespace

std::optional<PgmHeader> parsePgmHeader(std::string_view data, std::string& error)
{
    if (data.size() < 2 || data[0] != 'P' || data[1] != '5') {
        error = "not a binary PGM image (P5)";
        return std::nullopt;
    }
    std::size_t pos = 2;
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::int64_t maxValue = 0;
    constexpr std::int64_t kMaxSide = 1 << 16;
    // Holds a reference to the local variable, so the loop below fills width, height and maxValue
    // in the order in which the header stores them.
    struct Field
    {
        const char* name;
        std::int64_t limit;
        std::int64_t& value;
    };
    // The maximum value is let through up to 65535 so that a 16-bit image gets the message that it
    // is not 8-bit, and not one about a number above a limit.
    const Field fields[] = {{"width", kMaxSide, width},
                            {"height", kMaxSide, height},
                            {"maximum value", 65535, maxValue}};
    for (const Field& field : fields) {
        switch (readHeaderNumber(data, pos, field.limit, field.value)) {
        case HeaderNumber::Read:
            // Goes on with the next field of the loop. The break in the other cases leaves only
            // the switch and so reaches the return below it.
            continue;
        case HeaderNumber::Malformed:
            error = "malformed PGM header";
            break;
        case HeaderNumber::TooLarge:
            error = std::string("PGM ") + field.name + " above " + std::to_string(field.limit);
            break;
        case HeaderNumber::RanOut:
            error = kPgmHeaderRanOut;
            break;
        }
        return std::nullopt;
    }
    // Only zero can get here, because a minus sign is already refused as malformed.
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
    PgmHeader header;
    header.width = static_cast<std::int32_t>(width);
    header.height = static_cast<std::int32_t>(height);
    // The position stands on the single whitespace character, so the pixels start one further. For
    // "P5\n4 2\n255\n" that character is byte 10, the offset is 11, and with 8 pixels the image
    // takes 19 bytes.
    header.pixelOffset = pos + 1;
    return header;
}

std::optional<PgmImage> decodePgm(std::string_view data, std::string& error)
{
    const std::optional<PgmHeader> header = parsePgmHeader(data, error);
    if (!header) {
        return std::nullopt;
    }
    const std::size_t count = header->pixelBytes();
    // The subtraction cannot wrap, since parsePgmHeader only succeeds when the byte before
    // pixelOffset lies inside the data.
    if (data.size() - header->pixelOffset < count) {
        error = "truncated pixel data";
        return std::nullopt;
    }
    PgmImage image;
    image.width = header->width;
    image.height = header->height;
    const auto* first = reinterpret_cast<const std::uint8_t*>(data.data() + header->pixelOffset);
    image.pixels.assign(first, first + count);
    return image;
}

std::optional<PgmImage> readPgm(const std::string& path, std::string& error)
{
    // A folder opens as a stream on Linux and throws on the first read; a device or a
    // pipe may never end. Only a regular file has a size to check the header against.
    std::error_code ec;
    // The kind of file is found before anything is opened, because opening a pipe may already
    // block.
    const std::filesystem::file_status status = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(status)) {
        error = "cannot open the file";
        return std::nullopt;
    }
    if (!std::filesystem::is_regular_file(status)) {
        error = std::filesystem::is_directory(status) ? "is a folder, not an image file"
                                                      : "not a regular file";
        return std::nullopt;
    }
    const std::uintmax_t fileSize = std::filesystem::file_size(path, ec);
    if (ec) {
        error = "cannot read the file size";
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open the file";
        return std::nullopt;
    }
    // The header first, then exactly the pixel bytes it declares: a header that claims
    // more than the file holds is refused before anything is allocated for it.
    std::string data(
        static_cast<std::size_t>(std::min<std::uintmax_t>(fileSize, kMaxPgmHeaderBytes)), '\0');
    in.read(data.data(), static_cast<std::streamsize>(data.size()));
    // Cut to what was really read, so the header parser does not take the zero bytes of the buffer
    // for content.
    data.resize(static_cast<std::size_t>(in.gcount()));
    const std::optional<PgmHeader> header = parsePgmHeader(data, error);
    if (!header) {
        // Running out of bytes means two things: with a full prefix the header is longer than the
        // limit, with a shorter one the file itself ends. The message text serves as the signal,
        // so it must go on coming from kPgmHeaderRanOut.
        if (data.size() == kMaxPgmHeaderBytes && error == kPgmHeaderRanOut) {
            error = "PGM header longer than " + std::to_string(kMaxPgmHeaderBytes) + " bytes";
        }
        return std::nullopt;
    }
    const std::size_t wanted = header->pixelOffset + header->pixelBytes();
    if (fileSize < wanted) {
        error = "truncated pixel data";
        return std::nullopt;
    }
    // A small image lies wholly in the prefix, and bytes after its pixels are dropped. For a
    // larger one the rest is read behind the prefix: 640 by 480 with a header of 15 bytes needs
    // 307215 bytes, of which 65536 are there and 241679 follow.
    if (data.size() > wanted) {
        data.resize(wanted);
    } else if (data.size() < wanted) {
        const std::size_t have = data.size();
        data.resize(wanted);
        in.read(data.data() + have, static_cast<std::streamsize>(wanted - have));
        // The size was asked for earlier, so the file may have become shorter since or fail while
        // being read.
        if (static_cast<std::size_t>(in.gcount()) != wanted - have) {
            error = "truncated pixel data";
            return std::nullopt;
        }
    }
    return decodePgm(data, error);
}

// The caller must supply width times height bytes, rows without padding. If the file does not
// open, the stream's failure state lasts through the writes and makes the result false.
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
