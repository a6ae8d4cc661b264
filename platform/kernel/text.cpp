// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/kernel/text.h"

#include <cstdint>

namespace ocu::platform {

// Converts between byte strings and wide text in two independent pairs of functions that share no
// state. The UTF-8 pair works from lead bytes and value ranges, and puts U+FFFD where it rejects a
// unit instead of stopping. The Latin-1 pair maps one byte to one wide character with no decoding.
std::wstring wideFromUtf8(std::string_view text)
{
    std::wstring out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t extra = 0;
        std::uint32_t code = c;
        // The lead byte's high bits tell how many bytes follow and its low bits start the code.
        // For 0xC3 0xA9, extra is 1 and code starts as 3; the loop then makes (3 << 6) | 0x29 =
        // 0xE9.
        if ((c & 0xE0u) == 0xC0u) {
            extra = 1;
            code = c & 0x1Fu;
        } else if ((c & 0xF0u) == 0xE0u) {
            extra = 2;
            code = c & 0x0Fu;
        } else if ((c & 0xF8u) == 0xF0u) {
            extra = 3;
            code = c & 0x07u;
        } else if (c >= 0x80u) {
            extra = text.size(); // a stray continuation byte or an invalid lead
        }
        // A sequence cut off by the end of the text fails here, before a byte past the end is
        // read. An invalid lead has extra equal to the whole size, so it fails too.
        bool ok = i + extra < text.size();
        for (std::size_t k = 1; ok && k <= extra; ++k) {
            const auto d = static_cast<unsigned char>(text[i + k]);
            ok = (d & 0xC0u) == 0x80u;
            code = (code << 6) | (d & 0x3Fu);
        }
        if (!ok) {
            out.push_back(static_cast<wchar_t>(0xFFFD));
            // Only the one byte is skipped, so 0xC3 followed by "A" gives U+FFFD and then "A".
            ++i;
            continue;
        }
        out.push_back(static_cast<wchar_t>(code));
        i += extra + 1;
    }
    return out;
}

std::string utf8FromWide(std::wstring_view text)
{
    std::string out;
    out.reserve(text.size());
    for (const wchar_t wc : text) {
        auto c = static_cast<std::uint32_t>(wc);
        if (c > 0x10FFFFu || (c >= 0xD800u && c <= 0xDFFFu)) {
            c = 0xFFFDu;
        }
        if (c < 0x80u) {
            out += static_cast<char>(c);
        } else if (c < 0x800u) {
            out += static_cast<char>(0xC0u | (c >> 6));
            out += static_cast<char>(0x80u | (c & 0x3Fu));
        } else if (c < 0x10000u) {
            out += static_cast<char>(0xE0u | (c >> 12));
            out += static_cast<char>(0x80u | ((c >> 6) & 0x3Fu));
            out += static_cast<char>(0x80u | (c & 0x3Fu));
        } else {
            out += static_cast<char>(0xF0u | (c >> 18));
            out += static_cast<char>(0x80u | ((c >> 12) & 0x3Fu));
            out += static_cast<char>(0x80u | ((c >> 6) & 0x3Fu));
            out += static_cast<char>(0x80u | (c & 0x3Fu));
        }
    }
    return out;
}

std::wstring wideFromLatin1(std::string_view text)
{
    std::wstring wide;
    wide.reserve(text.size());
    for (const char c : text) {
        // Without the unsigned step, byte 0xE9 would be sign-extended where char is signed.
        wide.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
    }
    return wide;
}

std::string latin1FromWide(std::wstring_view text)
{
    std::string bytes;
    bytes.reserve(text.size());
    for (const wchar_t c : text) {
        bytes.push_back(c >= 0 && c <= 0xFF ? static_cast<char>(c) : '?');
    }
    return bytes;
}

} // namespace ocu::platform
