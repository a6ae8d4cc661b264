// SPDX-License-Identifier: GPL-3.0-or-later
// The TCP client's command lines: "start", "stop", "hello", "disconnect",
// "calibration t h v s", "clock [token]", "message sendtime text" and "extended on|off".
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace ocu {

enum class NetCommandKind {
    None, // empty line, unknown command, or a calibration line that does not qualify
    Disconnect,
    Start,
    Stop,
    Hello,
    Calibration,
    Clock,            // answered at once with the stream clock's time
    Message,          // logged with the tracker's arrival time
    ExtendedOn,       // the extended stream line for this client
    ExtendedOff,      // today's stream line again
    CalibrateTargets, // the next target lines ("calibration ...") calibrate
    ValidateTargets,  // the next target lines validate
    CancelTargets,    // ends the target calibration or validation under way
};

// Target lines a calibration may announce (one object-map row each) and a validation.
inline constexpr int kMaxCalibrationTargets = 9;
inline constexpr int kMaxValidationTargets = 64;
// Longest time a target's fixation may take to start, seconds.
inline constexpr double kMaxTargetTimeout = 60.0;

// Longest client token a "clock" line may carry; a longer one makes the line None.
inline constexpr std::size_t kMaxClockToken = 64;

struct NetCommand
{
    NetCommandKind kind = NetCommandKind::None;
    std::array<double, 4> values{}; // sendTime, h, v, s of a calibration; finite
    std::string token;              // "clock": the client's token, echoed in the reply
    double sendTime = 0.0;          // "message": the sender's clock at sending, finite
    std::string text;               // "message": the rest of the line, as sent
    int targetCount = 0;            // "calibrate_targets" / "validate_targets": N
    double targetTimeout = 0.0;     // their optional time limit, seconds; 0 when absent
};

// Splits `line` (its line feed included or not) into tokens at space, comma and line
// feed, dropping empty ones, and acts on the first token, case-sensitive and whole
// ("stop\r" is not stop: a carriage return is no separator). Further tokens are ignored,
// except for "calibration", which needs exactly four more, each read as the longest
// leading number the C library's strtod takes in the "C" locale; a token without one,
// out of the double range, or not finite ("nan", "inf") makes the line None.
// "clock" takes an optional second token (at most kMaxClockToken bytes) and ignores the
// rest. "message" needs a send time (read as a calibration value) and takes as its text
// everything after the separators that follow it, up to the line feed, without a carriage
// return right before the line feed. "extended" needs "on" or "off".
// "calibrate_targets N [T]" and "validate_targets N [T]" need a whole N from 1 to
// kMaxCalibrationTargets (kMaxValidationTargets) and take an optional T, seconds, above 0
// and at most kMaxTargetTimeout; anything else makes the line None. "cancel_targets"
// ignores further tokens.
NetCommand parseCommandLine(std::string_view line);

} // namespace ocu
