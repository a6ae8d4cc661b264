// SPDX-License-Identifier: GPL-3.0-or-later
// Defaults of a fresh OcuParam that the golden settings file cannot pin.
#include "settings/settings_groups.h"

#include <gtest/gtest.h>

namespace ocu {
namespace {

// Every stored field's default is pinned byte for byte by the golden settings file that a
// first run writes (settings_store_test.cpp). These are the defaults no file shows: fields
// kept only in memory, or written under another group's element.
TEST(SettingsGroups, DefaultsTheSettingsFileDoesNotShow)
{
    const OcuParam p;
    EXPECT_EQ(p.camera.BlackLevelSelector, "All");
    EXPECT_EQ(p.imgProc.pc.radius_sd, 0.0);
    for (const trans_param* t : {static_cast<const trans_param*>(&p.imgProc.pc),
                                 static_cast<const trans_param*>(&p.imgProc.pr),
                                 static_cast<const trans_param*>(&p.imgProc.rc)}) {
        EXPECT_EQ(t->origin_ax, 0.0);
        EXPECT_EQ(t->origin_ay, 0.0);
    }
}

TEST(SettingsGroups, ClearRestoresTransformDefaults)
{
    // clear() must reach the subclass fields too, or "Reset Calibration" leaves a stale
    // eyeball model behind.
    rc_param rc;
    rc.ox = 3.0;
    rc.radius = 120.0;
    rc.offy = -2.0;
    rc.rotation_cos = 0.5;
    rc.mode_enabled = 4;
    rc.tr[4] = 1.0;
    rc.clear();
    const rc_param fresh;
    EXPECT_EQ(rc.ox, fresh.ox);
    EXPECT_EQ(rc.radius, fresh.radius);
    EXPECT_EQ(rc.offy, fresh.offy);
    EXPECT_EQ(rc.rotation_cos, 1.0);
    EXPECT_EQ(rc.mode_enabled, 0);
    EXPECT_EQ(rc.tr[4], 0.0);
}

} // namespace
} // namespace ocu
