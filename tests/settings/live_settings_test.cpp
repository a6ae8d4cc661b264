// SPDX-License-Identifier: GPL-3.0-or-later
// The live settings: readers always get a whole update, never half of one, and the
// capture thread's copy of its two groups comes from one moment.
#include "settings/live_settings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace ocu {
namespace {

// Each update writes the same number k into fields of all three groups.
void writeMatching(LiveSettings& live, std::int32_t k)
{
    live.update([k](LiveGroups& g) {
        g.imgProc.PupilThreshold = k;
        g.imgProc.RefThreshold = k;
        g.imgProc.pc.radius = k;
        g.output.mv_num = k;
        g.output.me_num = k;
        g.calibration.pd[8].num = k;
    });
}

TEST(LiveSettings, SnapshotsAndTheFrameCopyNeverMixTwoUpdates)
{
    LiveSettings live;
    writeMatching(live, 0);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (std::int32_t k = 1; !stop.load(); k = k % 1000000 + 1) {
            writeMatching(live, k);
        }
    });
    int torn = 0;
    ImgProc_Parameter frameImgProc;
    Output_Parameter frameOutput;
    for (int i = 0; i < 20000; ++i) {
        const ImgProc_Parameter img = live.imgProc();
        torn += img.PupilThreshold != img.RefThreshold || img.pc.radius != img.RefThreshold;
        const Output_Parameter out = live.output();
        torn += out.mv_num != out.me_num;
        const LiveGroups all = live.all();
        torn += all.imgProc.PupilThreshold != all.output.mv_num ||
                all.calibration.pd[8].num != all.output.mv_num;
        live.copyForFrame(frameImgProc, frameOutput);
        torn += frameImgProc.PupilThreshold != frameOutput.mv_num;
    }
    stop = true;
    writer.join();
    EXPECT_EQ(torn, 0) << "a reader saw parts of two different updates";
}

TEST(LiveSettings, UpdateHandsBackWhatTheChangeReturns)
{
    LiveSettings live;
    const bool wasAuto = live.update([](LiveGroups& g) {
        const bool before = g.output.IsAutoMode;
        g.output.IsAutoMode = !before;
        return before;
    });
    EXPECT_EQ(live.output().IsAutoMode, !wasAuto);
    EXPECT_EQ(wasAuto, Output_Parameter{}.IsAutoMode) << "the groups start at their defaults";
}

} // namespace
} // namespace ocu
