// SPDX-License-Identifier: GPL-3.0-or-later
// Prints the small-pupil accuracy table: rendered 320 x 240 frames with pupils of
// semi-minor axis 4 to 12 pixels, detected on the full path with the small-pupil search
// off and on. Columns: found %, centre within 2 pixels %, median and 95th-percentile
// centre error of the found pupils, found % of pupils more than a quarter under a lid,
// false detections on as many closed-eye frames. Then the same for runs of frames taken
// as the capture loop takes them (tracking path after the first frame).
//
// Usage: ocu_small_pupil_table [frames per row, default 1000]
#include "tests/support/small_pupil_frames.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;
    struct Band
    {
        double lo, hi;
    };
    const Band bands[] = {{4.0, 6.0}, {6.0, 8.0}, {8.0, 10.0}, {10.0, 12.0}, {4.0, 12.0}};
    std::printf("%-8s %-6s %7s %8s %9s %9s %8s %7s %11s\n", "b (px)", "search", "frames", "found %",
                "<=2 px %", "median px", "p95 px", "lid %", "false/closed");
    for (const Band& band : bands) {
        for (const bool on : {false, true}) {
            // Each band its own frames: the seed range moves with the band.
            const std::uint64_t first = static_cast<std::uint64_t>(band.lo * 1000003.0);
            const ocu::testing::SmallPupilStats s =
                ocu::testing::measureSmallPupils(first, frames, on, band.lo, band.hi);
            std::printf("%4.0f-%-3.0f %-6s %7d %8.2f %9.2f %9.3f %8.3f %7.1f %6d/%d\n", band.lo,
                        band.hi, on ? "on" : "off", s.frames, s.percent(s.found),
                        s.percent(s.within2), s.errorQuantile(0.5), s.errorQuantile(0.95),
                        s.partlyHidden > 0 ? 100.0 * s.partlyHiddenFound / s.partlyHidden : 0.0,
                        s.falseDetections, s.closed);
        }
    }
    std::printf("\nRuns of 6 frames of one eye as the capture loop takes them (first frame on the\n"
                "full path, later ones tracking from the previous pupil where they may); the\n"
                "frames after the first:\n");
    std::printf("%-8s %-6s %7s %8s %9s %9s %8s %7s\n", "b (px)", "search", "frames", "found %",
                "<=2 px %", "median px", "p95 px", "lid %");
    for (const Band& band : bands) {
        for (const bool on : {false, true}) {
            const std::uint64_t first = static_cast<std::uint64_t>(band.lo * 1000003.0) + 500000;
            const ocu::testing::SmallPupilStats s = ocu::testing::measureSmallPupilRuns(
                first, std::max(1, frames / 5), on, band.lo, band.hi);
            std::printf("%4.0f-%-3.0f %-6s %7d %8.2f %9.2f %9.3f %8.3f %7.1f\n", band.lo, band.hi,
                        on ? "on" : "off", s.frames, s.percent(s.found), s.percent(s.within2),
                        s.errorQuantile(0.5), s.errorQuantile(0.95),
                        s.partlyHidden > 0 ? 100.0 * s.partlyHiddenFound / s.partlyHidden : 0.0);
        }
    }
    return 0;
}
