// SPDX-License-Identifier: GPL-3.0-or-later
#include "output/network/net_command.h"

#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>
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
    }
    return result;
}

} // namespace ocu
