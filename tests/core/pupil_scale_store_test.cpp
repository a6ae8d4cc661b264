// SPDX-License-Identifier: GPL-3.0-or-later
// The pupil scale kept in the live settings: the eye-model scale after an eyeball fit,
// stored over no scale, an older eye-model one or an artificial-pupil scale that no
// longer fits the camera, never over one that fits; and what a store writes.
#include "core/pupil_scale_store.h"

#include "output/recording/data_recorder.h"
#include "tests/core/core_fixture.h"

#include <filesystem>
#include <memory>
#include <string>

namespace ocu {
namespace {

using testing::CoreFixture;

class PupilScaleStore : public CoreFixture
{
protected:
    void storeSettings(double mmPerPixel, std::int32_t source, std::int32_t width,
                       std::int32_t height, double eyeballMm = 12.0)
    {
        app->live.update([&](LiveGroups& g) {
            Calibration_Parameter& c = g.calibration;
            c.PupilScaleMmPerPixel = mmPerPixel;
            c.PupilScaleSource = source;
            c.PupilScaleWidth = width;
            c.PupilScaleHeight = height;
            c.PupilScaleBinningH = static_cast<std::int32_t>(app->camera.params.BinningH);
            c.PupilScaleBinningV = static_cast<std::int32_t>(app->camera.params.BinningV);
            c.PupilScaleDate = 20260101120000;
            c.EyeballRadiusMm = eyeballMm;
        });
    }
};

TEST_F(PupilScaleStore, EyeModelScaleAfterAnEyeballFitKeepsAnArtificialPupilScaleThatFits)
{
    // The fixture's camera region is 160 x 120.
    struct Case
    {
        const char* name;
        double mmPerPixel;
        std::int32_t source;
        std::int32_t width;
        double eyeballMm;
        double radiusPx;
        bool stored;
        double expected; // mm per pixel afterwards
    };
    const Case cases[] = {
        {"no scale yet", 0.0, 0, 0, 12.0, 120.0, true, 0.1},
        {"an older eye-model scale", 0.2, 2, 160, 12.0, 120.0, true, 0.1},
        {"the anatomical radius is a setting", 0.0, 0, 0, 11.0, 110.0, true, 0.1},
        {"a disk scale of another region", 0.05, 1, 320, 12.0, 120.0, true, 0.1},
        {"a disk scale that fits", 0.05, 1, 160, 12.0, 120.0, false, 0.05},
        {"no radius", 0.0, 0, 0, 12.0, 0.0, false, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        storeSettings(c.mmPerPixel, c.source, c.width, c.width * 3 / 4, c.eyeballMm);
        EXPECT_EQ(storeEyeModelScale(*app, c.radiusPx), c.stored);
        const Calibration_Parameter after = app->live.calibration();
        EXPECT_DOUBLE_EQ(after.PupilScaleMmPerPixel, c.expected);
        if (c.stored) {
            EXPECT_EQ(after.PupilScaleSource, 2);
            EXPECT_EQ(after.PupilScaleWidth, 160);
            EXPECT_EQ(after.PupilScaleHeight, 120);
            EXPECT_NE(after.PupilScaleDate, 20260101120000);
            EXPECT_FALSE(pupilScaleDateText(after.PupilScaleDate).empty()) << after.PupilScaleDate;
        } else {
            EXPECT_EQ(after.PupilScaleSource, c.source);
            EXPECT_EQ(after.PupilScaleDate, 20260101120000);
        }
    }
}

TEST_F(PupilScaleStore, AStoredScaleReadsBackWithItsRegionBinningAndDate)
{
    // The outputs take a stored scale at once: the development file's recorder and the
    // run description (a recorder that is never started writes nothing).
    app->setDataRecorder(std::make_unique<DataRecorder>(app->gaze.history, 1'000'000'000, messages,
                                                        std::filesystem::temp_directory_path(),
                                                        DateTimeTexts{"20261215", "120000"}));
    auto runValue = [this](const std::string& key) {
        for (const RunValue& v : app->dataRecorder->runDescription().values) {
            if (v.key == key) {
                return v.value;
            }
        }
        return -1.0;
    };
    PupilScale measured;
    measured.mmPerPixel = 0.0375;
    measured.source = PupilScaleSource::artificialPupil;
    measured.frame = cameraPupilScaleFrame(app->camera.params);
    storePupilScale(*app, measured);
    const PupilScale back = storedPupilScale(app->live.calibration());
    EXPECT_DOUBLE_EQ(back.mmPerPixel, 0.0375);
    EXPECT_EQ(back.source, PupilScaleSource::artificialPupil);
    EXPECT_EQ(back.frame,
              (PupilScaleFrame{160, 120, static_cast<std::int32_t>(app->camera.params.BinningH),
                               static_cast<std::int32_t>(app->camera.params.BinningV)}));
    EXPECT_EQ(back.date.size(), 19u) << back.date;
    EXPECT_TRUE(pupilScaleProblem(back, cameraPupilScaleFrame(app->camera.params)).empty());
    EXPECT_DOUBLE_EQ(app->dataRecorder->pupilScale(), 0.0375);
    EXPECT_DOUBLE_EQ(runValue("PupilScale"), 0.0375);
    EXPECT_DOUBLE_EQ(runValue("PupilScaleSource"), 1.0);

    // A scale of another region is kept in the settings, but the outputs have none.
    measured.frame.width = 320;
    storePupilScale(*app, measured);
    EXPECT_EQ(app->live.calibration().PupilScaleWidth, 320);
    EXPECT_DOUBLE_EQ(app->dataRecorder->pupilScale(), 0.0);
    EXPECT_DOUBLE_EQ(runValue("PupilScale"), 0.0);
    EXPECT_DOUBLE_EQ(runValue("PupilScaleSource"), 0.0);
}

} // namespace
} // namespace ocu
