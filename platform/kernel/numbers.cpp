// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/kernel/numbers.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace ocu::platform {
namespace {

// Finds by hand where a decimal number ends, then lets std::from_chars convert exactly that
// stretch. parseNumberPrefix does this work and returns the length it read; parseNumber accepts
// the result only when that length covers the whole text and the value is finite. parseInteger
// goes its own way, straight through from_chars.
bool isDigit(char c)
{
    // std::isdigit is undefined for negative values other than EOF, and bytes above 0x7F are
    // negative where char is signed.
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

std::size_t digitsFrom(std::string_view s, std::size_t at)
{
    while (at < s.size() && isDigit(s[at])) {
        ++at;
    }
    return at;
}

} // namespace

std::size_t parseNumberPrefix(std::string_view s, double& value)
{
    std::size_t at = 0;
    const bool negative = !s.empty() && s[0] == '-';
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        ++at;
    }
    const std::size_t mantissa = at;
    std::size_t end = digitsFrom(s, at);
    bool anyDigit = end > at;
    // Digits may stand on either side of the point, so "5." and ".5" both pass, while "." alone
    // leaves anyDigit false.
    if (end < s.size() && s[end] == '.') {
        const std::size_t fraction = digitsFrom(s, end + 1);
        anyDigit = anyDigit || fraction > end + 1;
        end = fraction;
    }
    if (!anyDigit) {
        return 0;
    }
    // An exponent counts only when digits follow it: "1e" reads as 1.
    if (end < s.size() && (s[end] == 'e' || s[end] == 'E')) {
        std::size_t k = end + 1;
        if (k < s.size() && (s[k] == '+' || s[k] == '-')) {
            ++k;
        }
        const std::size_t expEnd = digitsFrom(s, k);
        if (expEnd > k) {
            end = expEnd;
        }
    }
    // from_chars takes no leading '+' and ignores the locale.
    double parsed = 0.0;
    const auto [ptr, ec] =
        std::from_chars(s.data() + mantissa, s.data() + end, parsed, std::chars_format::general);
    (void)ptr;
    if (ec == std::errc::result_out_of_range) {
        const std::string_view text = s.substr(mantissa, end - mantissa);
        const auto e = text.find_first_of("eE");
        const bool tiny = e != std::string_view::npos && e + 1 < text.size() && text[e + 1] == '-';
        parsed = tiny ? 0.0 : std::numeric_limits<double>::infinity();
    } else if (ec != std::errc()) {
        return 0;
    }
    // The sign was kept out of the stretch given to from_chars and is put back here, so "-0" gives
    // negative zero.
    value = negative ? -parsed : parsed;
    return end;
}

std::optional<double> parseNumber(std::string_view text)
{
    double value = 0.0;
    if (text.empty() || parseNumberPrefix(text, value) != text.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

std::optional<long long> parseInteger(std::string_view text, long long low, long long high)
{
    std::size_t at = !text.empty() && text[0] == '+' ? 1 : 0;
    long long value = 0;
    const char* last = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data() + at, last, value);
    // ptr != last rejects trailing characters: for "12x" the conversion succeeds but stops at the
    // x.
    if (at == text.size() || ec != std::errc() || ptr != last || value < low || value > high) {
        return std::nullopt;
    }
    if (at == 1 && text.size() > 1 && text[1] == '-') {
        return std::nullopt; // "+-5"
    }
    return value;
}

} // namespace ocu::platform
