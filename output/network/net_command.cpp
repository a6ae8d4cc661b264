// SPDX-License-Identifier: GPL-3.0-or-later
#include "output/network/net_command.h"

#include "platform/kernel/numbers.h"

#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <optional>
#include <string>
#include <vector>

#include <boost/tokenizer.hpp>

namespace ocu {
namespace {

// The C library's string-to-double in the "C" locale: a GUI library may have set a
// locale with a decimal comma, which would change what "1.5" means.
class CNumberParser
{
public:
    CNumberParser() : locale(newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr))) {}
    ~CNumberParser()
    {
        if (locale != static_cast<locale_t>(nullptr)) {
            freelocale(locale);
        }
    }
    CNumberParser(const CNumberParser&) = delete;
    CNumberParser& operator=(const CNumberParser&) = delete;

    // The longest leading numeric prefix of `token`; false when there is none, the
    // value is out of the double range or not finite.
    bool parse(const std::string& token, double& value) const
    {
        const char* begin = token.c_str();
        char* end = nullptr;
        errno = 0;
        value = strtod_l(begin, &end, locale);
        // "nan" and "inf" are numbers to strtod but not a time or a gaze position.
        return end != begin && errno != ERANGE && std::isfinite(value);
    }

private:
    locale_t locale;
};

} // namespace

NetCommand parseCommandLine(std::string_view line)
{
    static const CNumberParser numbers;
    // A carriage return is no separator: "stop\r" is not the stop command.
    const boost::char_separator<char> separators(" ,\n");
    const std::string text(line);
    const boost::tokenizer<boost::char_separator<char>> tokenizer(text, separators);
    const std::vector<std::string> tokens(tokenizer.begin(), tokenizer.end());
    NetCommand result;
    if (tokens.empty()) {
        return result;
    }
    const std::string& command = tokens.front();
    if (command == "disconnect") {
        result.kind = NetCommandKind::Disconnect;
    } else if (command == "start") {
        result.kind = NetCommandKind::Start;
    } else if (command == "stop") {
        result.kind = NetCommandKind::Stop;
    } else if (command == "hello") {
        result.kind = NetCommandKind::Hello;
    } else if (command == "calibration" && tokens.size() == 5) {
        for (std::size_t i = 0; i < result.values.size(); ++i) {
            if (!numbers.parse(tokens[i + 1], result.values[i])) {
                return NetCommand{};
            }
        }
        result.kind = NetCommandKind::Calibration;
    } else if (command == "clock") {
        if (tokens.size() >= 2) {
            if (tokens[1].size() > kMaxClockToken) {
                return result;
            }
            result.token = tokens[1];
        }
        result.kind = NetCommandKind::Clock;
    } else if (command == "extended" && tokens.size() >= 2 &&
               (tokens[1] == "on" || tokens[1] == "off")) {
        result.kind = tokens[1] == "on" ? NetCommandKind::ExtendedOn : NetCommandKind::ExtendedOff;
    } else if (command == "message" && tokens.size() >= 2) {
        if (!numbers.parse(tokens[1], result.sendTime)) {
            return NetCommand{};
        }
        // The text is taken from the line itself, so its commas and spaces stay.
        const auto isSeparator = [](char c) { return c == ' ' || c == ',' || c == '\n'; };
        std::size_t at = 0;
        for (int skipped = 0; skipped < 2; ++skipped) {
            while (at < text.size() && isSeparator(text[at])) {
                ++at;
            }
            while (at < text.size() && !isSeparator(text[at])) {
                ++at;
            }
        }
        while (at < text.size() && (text[at] == ' ' || text[at] == ',')) {
            ++at;
        }
        std::string_view rest(text);
        rest.remove_prefix(at);
        // Up to the line's end (a server line holds one line feed, at its end).
        rest = rest.substr(0, rest.find('\n'));
        if (!rest.empty() && rest.back() == '\r') {
            rest.remove_suffix(1);
        }
        result.text.assign(rest);
        result.kind = NetCommandKind::Message;
    } else if ((command == "calibrate_targets" || command == "validate_targets") &&
               (tokens.size() == 2 || tokens.size() == 3)) {
        const bool validation = command == "validate_targets";
        const auto count = platform::parseInteger(
            tokens[1], 1, validation ? kMaxValidationTargets : kMaxCalibrationTargets);
        const auto timeout =
            tokens.size() == 3 ? platform::parseNumber(tokens[2]) : std::optional<double>(0.0);
        const bool timeoutFits =
            timeout && (tokens.size() == 2 || (*timeout > 0.0 && *timeout <= kMaxTargetTimeout));
        if (!count || !timeoutFits) {
            return NetCommand{};
        }
        result.targetCount = static_cast<int>(*count);
        result.targetTimeout = *timeout;
        result.kind =
            validation ? NetCommandKind::ValidateTargets : NetCommandKind::CalibrateTargets;
    } else if (command == "cancel_targets") {
        result.kind = NetCommandKind::CancelTargets;
    }
    return result;
}

} // namespace ocu
