// SPDX-License-Identifier: GPL-3.0-or-later
// The per-frame line gives the bytes of printf's format in the "C" locale.
#include "output/network/net_line.h"

#include <gtest/gtest.h>

#include <boost/format.hpp>

#include <cmath>
#include <limits>

namespace ocu {
namespace {

// Two independent references, boost::format and snprintf, must first agree with each other; only
// then is formatSampleLine held to that text. A mismatch between the references thus shows up
// apart from an error in the formatter.
TEST(NetLine, MatchesPrintfFormatByteForByte)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Row
    {
        double t, x, y, p, r;
        // Shown through SCOPED_TRACE when a row fails, as the numbers alone do not tell which case
        // it covers.
        const char* why;
    };
    const Row rows[] = {
        {0.0, 0.0, 0.0, 0.0, 0.0, "zeros are padded to the widths"},
        {1.5, 320.125, -12.345, 25.5, 98.7, "rounding of binary values as printf does it"},
        {0.0005, 0.005, 0.015, 2.675, -0.004, "halfway cases and negative zero results"},
        {123456.789, 1234.567, -1234.567, 99999.999, 100.0, "wider than the field widths"},
        {-0.0, -0.0, 1e-9, -1e-9, 5e-3, "negative zero keeps its sign"},
        {1e20, -3e18, 1e300, 7.0, 8.0, "huge values, longer than the inline buffer"},
        {nan, -nan, inf, -inf, 1.0, "NaN and infinities"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        const std::string expected = (boost::format("%8.3f,%6.2f,%6.2f,%6.2f,%6.2f\n") % row.t %
                                      row.x % row.y % row.p % row.r)
                                         .str();
        // Large enough for the longest row: 1e300 alone prints 301 digits before its decimal
        // point.
        char printed[2048];
        std::snprintf(printed, sizeof printed, "%8.3f,%6.2f,%6.2f,%6.2f,%6.2f\n", row.t, row.x,
                      row.y, row.p, row.r);
        EXPECT_EQ(expected, printed);
        EXPECT_EQ(formatSampleLine(row.t, row.x, row.y, row.p, row.r).view(), expected);
    }
}

TEST(NetLine, CameraSecondsIsTheAbsoluteDifference)
{
    // The arguments are nanoseconds: 3.5e9 - 1.0e9 = 2.5e9 ns, or 2.5 s. Swapping them must give
    // the same positive result.
    EXPECT_DOUBLE_EQ(cameraSeconds(3'500'000'000, 1'000'000'000), 2.5);
    EXPECT_DOUBLE_EQ(cameraSeconds(1'000'000'000, 3'500'000'000), 2.5)
        << "a time stamp before the first frame still counts forward";
    EXPECT_DOUBLE_EQ(cameraSeconds(0, 0), 0.0);
}

} // namespace
} // namespace ocu
