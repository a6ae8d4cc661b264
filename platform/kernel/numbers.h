// SPDX-License-Identifier: GPL-3.0-or-later
// Angle constants and number parsing that reads '.' as the decimal point under every
// locale (the window program runs under the user's locale, which may use a comma).
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace ocu::platform {

inline constexpr double kPi = 3.14159265358979323846;
inline constexpr double kDegPerRad = 180.0 / kPi;
inline constexpr double kRadPerDeg = kPi / 180.0;

// The longest leading decimal number of `text` ("[+-]digits[.digits][e[+-]digits]", no
// leading space, no "inf", "nan" or hex). Returns the count of characters read, 0 when
// `text` starts with no number; `value` then keeps what it had. A number beyond the
// double range gives ±infinity, one too small gives ±0.
std::size_t parseNumberPrefix(std::string_view text, double& value);

// `text` whole as one finite decimal number, or nothing.
std::optional<double> parseNumber(std::string_view text);

// `text` whole as a decimal integer ("[+-]digits") within [low, high], or nothing.
std::optional<long long> parseInteger(std::string_view text, long long low, long long high);

} // namespace ocu::platform
