// SPDX-License-Identifier: GPL-3.0-or-later
// One text line for the TCP client: the per-frame sample line or a reply.
#pragma once

#include "output/network/online_events.h"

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
    static constexpr std::size_t kInlineCapacity = 160;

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

// The fields of the extended stream line, in the order sent. Adding a field: a member at
// the end here, its value in extendedSampleOf, one append in formatExtendedSampleLine and
// its row in the README's table of the line; clients read fields by position and ignore
// fields beyond those they know.
struct ExtendedSample
{
    double time = 0.0; // seconds since the first frame, camera clock (the data file's time)
    double x = 0.0;
    double y = 0.0;
    double pupil = 0.0;
    double openRatio = 0.0;
    std::int32_t method = 0;
    std::int32_t mode = 0;
    std::int64_t frame = 0;      // camera frame id minus the first frame's (the data file's Frame)
    std::int64_t counter = 0;    // sequence number (the data file's Counter)
    std::int32_t pupilFound = 0; // 1 when the frame has a pupil
    double pupilMm = 0.0;        // pupil diameter in mm (0: no pupil scale or no pupil)
};

// mmPerPixel: the pupil scale in force (0: none).
ExtendedSample extendedSampleOf(const OutputSample& s, std::int64_t firstCameraTime,
                                std::int64_t firstCameraFrameId, double mmPerPixel = 0.0);

// "S,time,x,y,pupil,openratio,method,mode,frame,counter,pupilfound,pupilmm\n": numbers as in the
// gaze data file (fixed notation, 6 decimals; integers plain), "C" locale.
NetLine formatExtendedSampleLine(const ExtendedSample& sample);

// An event line of the extended stream:
//   "FS,start,x,y,startcounter\n"                            fixation start (first sample)
//   "FE,start,end,duration,meanx,meany,startcounter,endcounter\n" fixation end
//   "BS,start,startcounter\n"                                 blink start
//   "BE,start,end,duration,startcounter,endcounter\n"        blink end
NetLine formatEventLine(const OnlineEvent& event);

// Seconds between two camera time stamps in nanoseconds: |a - b| / 1e9, the difference
// taken in 64 bits and converted to double before the absolute value.
double cameraSeconds(std::int64_t cameraTime, std::int64_t firstFrameCameraTime);

} // namespace ocu
