// SPDX-License-Identifier: GPL-3.0-or-later
// One text line for the TCP client: the per-frame sample line or a reply.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace ocu {

// A line held by value. Lines of ordinary values fit the inline buffer, so making and
// handing one over allocates nothing; only a line of absurd values (beyond about 1e15)
// spills into a string.
class NetLine
{
public:
    static constexpr std::size_t kInlineCapacity = 112;

    NetLine() = default;
    explicit NetLine(std::string_view text);

    std::string_view view() const
    {
        return spill.empty() ? std::string_view(inlineText.data(), inlineSize)
                             : std::string_view(spill);
    }

private:
    std::array<char, kInlineCapacity> inlineText{};
    std::uint8_t inlineSize = 0;
    std::string spill;
};

// The per-frame line "%8.3f,%6.2f,%6.2f,%6.2f,%6.2f\n" with printf's rules in the "C"
// locale, whatever locale the process has set (a decimal comma would break the line).
NetLine formatSampleLine(double time, double x, double y, double pupil, double openRatio);

// Seconds between two camera time stamps in nanoseconds: |a - b| / 1e9, the difference
// taken in 64 bits and converted to double before the absolute value.
double cameraSeconds(std::int64_t cameraTime, std::int64_t firstFrameCameraTime);

} // namespace ocu
