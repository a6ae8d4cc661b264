// SPDX-License-Identifier: GPL-3.0-or-later
// The TCP client's command lines: "start", "stop", "hello", "disconnect" and
// "calibration t h v s".
#pragma once

#include <array>
#include <string_view>

namespace ocu {

enum class NetCommandKind {
    None, // empty line, unknown command, or a calibration line that does not qualify
    Disconnect,
    Start,
    Stop,
    Hello,
    Calibration,
};

struct NetCommand
{
    NetCommandKind kind = NetCommandKind::None;
    std::array<double, 4> values{}; // sendTime, h, v, s of a calibration; finite
};

// Splits `line` (its line feed included or not) into tokens at space, comma and line
// feed, dropping empty ones, and acts on the first token, case-sensitive and whole
// ("stop\r" is not stop: a carriage return is no separator). Further tokens are ignored,
// except for "calibration", which needs exactly four more, each read as the longest
// leading number the C library's strtod takes in the "C" locale; a token without one,
// out of the double range, or not finite ("nan", "inf") makes the line None.
NetCommand parseCommandLine(std::string_view line);

} // namespace ocu
