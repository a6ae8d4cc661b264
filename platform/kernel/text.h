// SPDX-License-Identifier: GPL-3.0-or-later
// Conversions between the wide text the settings and the camera layer keep and the byte
// strings of files, consoles and libraries.
#pragma once

#include <string>
#include <string_view>

namespace ocu::platform {

// UTF-8 to wide text; a malformed sequence gives U+FFFD for its first byte.
std::wstring wideFromUtf8(std::string_view text);
// Wide text to UTF-8; a value that is no Unicode scalar gives U+FFFD.
std::string utf8FromWide(std::wstring_view text);

// Each byte becomes one wide character and back, so a device name of unknown encoding
// survives the round trip through the settings file unchanged. A wide character above
// 0xFF, which no byte string produced, narrows to '?'.
std::wstring wideFromLatin1(std::string_view text);
std::string latin1FromWide(std::wstring_view text);

} // namespace ocu::platform
