// SPDX-License-Identifier: GPL-3.0-or-later
#include "gaze_model/pupil_size.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace ocu {
namespace {

// Image size and binning stored with the scales below; later tests change one or the other to see
// when a stored scale stops fitting.
const PupilScaleFrame kFrame{320, 240, 2, 2};

TEST(PupilScale, TypedDiameterOutsideItsRangeIsRefusedWithAReason)
{
    // Thirty equal axes have no spread and show a disk in every frame, which leaves the typed
    // diameter as the only ground for refusal.
    const std::vector<double> axes(30, 40.0);
    // NaN compares false with both limits, so a check written as "below or above" would let it
    // through.
    for (double typed : {0.0, -4.0, 20.5, std::nan("")}) {
        const PupilScaleMeasurement m = measureArtificialPupil(axes, 30, typed, kFrame);
        EXPECT_FALSE(m.accepted) << typed;
        EXPECT_FALSE(m.reason.empty()) << typed;
        EXPECT_FALSE(m.scale.exists()) << typed;
    }
    // The upper limit itself is still accepted, although 20.5 is not.
    EXPECT_TRUE(measureArtificialPupil(axes, 30, 20.0, kFrame).accepted);
}

TEST(PupilScale, MedianAxisGivesTheScaleAndOutliersDoNotMoveIt)
{
    // 29 frames near 40 px and one wild frame: the median ignores it, the spread does not.
    std::vector<double> axes;
    // i % 5 - 2 runs from -2 to 2, giving axes from 39.8 to 40.2 px. Of the 29 values in order,
    // the 13th to 18th are exactly 40.0, so the median needs no tolerance.
    for (int i = 0; i < 29; ++i) {
        axes.push_back(40.0 + 0.1 * ((i % 5) - 2));
    }
    const PupilScaleMeasurement ok = measureArtificialPupil(axes, 29, 4.0, kFrame);
    ASSERT_TRUE(ok.accepted) << ok.reason;
    EXPECT_DOUBLE_EQ(ok.medianAxisPx, 40.0);
    // 4 mm typed over a median of 40 px is 0.1 mm per pixel.
    EXPECT_DOUBLE_EQ(ok.scale.mmPerPixel, 0.1);
    EXPECT_EQ(ok.scale.source, PupilScaleSource::artificialPupil);
    EXPECT_EQ(ok.scale.frame, kFrame);
    EXPECT_LT(ok.spreadPercent, 0.5);

    // With 30 values the median lies between the 15th and 16th, both still 40.0. The measurement
    // is refused for its spread alone, even though its median is right.
    axes.push_back(60.0);
    const PupilScaleMeasurement wild = measureArtificialPupil(axes, 30, 4.0, kFrame);
    EXPECT_DOUBLE_EQ(wild.medianAxisPx, 40.0);
    EXPECT_FALSE(wild.accepted);
    EXPECT_GT(wild.spreadPercent, 2.0);
    EXPECT_NE(wild.reason.find("varied"), std::string::npos) << wild.reason;
}

TEST(PupilScale, NoDiskInViewStoresNothing)
{
    // Nothing found at all, and a disk in only a third of the frames.
    const PupilScaleMeasurement none = measureArtificialPupil({}, 30, 4.0, kFrame);
    EXPECT_FALSE(none.accepted);
    EXPECT_NE(none.reason.find("No disk in view"), std::string::npos);
    EXPECT_FALSE(none.scale.exists());
    // A zero axis marks a frame without a disk. Zeros must be left out before the statistics: with
    // 20 of them among 30 values, the median would be 0.
    std::vector<double> axes(30, 0.0);
    for (int i = 0; i < 10; ++i) {
        axes[static_cast<std::size_t>(i)] = 40.0;
    }
    const PupilScaleMeasurement few = measureArtificialPupil(axes, 30, 4.0, kFrame);
    EXPECT_FALSE(few.accepted);
    EXPECT_EQ(few.framesUsed, 10);
    EXPECT_NE(few.reason.find("10 of 30"), std::string::npos) << few.reason;
}

TEST(PupilScale, EyeModelScaleAndItsValidityForTheCameraFrame)
{
    // 12 mm over 100 px gives 0.12 mm per pixel. A zero in either argument must give no scale,
    // since one would divide by zero and the other would make every size 0.
    const PupilScale s = eyeModelScale(100.0, 12.0, kFrame);
    EXPECT_DOUBLE_EQ(s.mmPerPixel, 0.12);
    EXPECT_EQ(s.source, PupilScaleSource::eyeModel);
    EXPECT_TRUE(pupilScaleProblem(s, kFrame).empty());
    EXPECT_FALSE(eyeModelScale(0.0, 12.0, kFrame).exists());
    EXPECT_FALSE(eyeModelScale(100.0, 0.0, kFrame).exists());

    struct Case
    {
        PupilScaleFrame now;
        const char* word;
    };
    // The first row changes only the image size, the others one binning factor each, so both
    // factors are shown to count. The text must name the part that changed.
    for (const Case& c : {Case{{640, 480, 2, 2}, "region"}, Case{{320, 240, 1, 2}, "binning"},
                          Case{{320, 240, 2, 1}, "binning"}}) {
        const std::string problem = pupilScaleProblem(s, c.now);
        EXPECT_NE(problem.find("invalid"), std::string::npos) << problem;
        EXPECT_NE(problem.find(c.word), std::string::npos) << problem;
    }
    EXPECT_EQ(pupilScaleProblem(PupilScale{}, kFrame), "No pupil scale");
}

TEST(PupilScale, EyeModelNeverReplacesAnArtificialPupilScaleThatStillFits)
{
    PupilScale disk;
    disk.mmPerPixel = 0.1;
    disk.source = PupilScaleSource::artificialPupil;
    disk.frame = kFrame;
    PupilScale model = eyeModelScale(100.0, 12.0, kFrame);
    struct Case
    {
        PupilScale stored;
        PupilScaleFrame now;
        bool replace;
    };
    // Only the third row blocks the eye model: a disk scale whose frame still matches. Once size
    // or binning differs, the disk scale is unusable and may be replaced.
    for (const Case& c :
         {Case{PupilScale{}, kFrame, true}, Case{model, kFrame, true}, Case{disk, kFrame, false},
          Case{disk, {640, 480, 2, 2}, true}, Case{disk, {320, 240, 1, 1}, true}}) {
        EXPECT_EQ(eyeModelScaleMayReplace(c.stored, c.now), c.replace)
            << static_cast<int>(c.stored.source) << " " << c.now.width << " " << c.now.binningH;
    }
}

TEST(PupilScale, StoredDateReadsAsText)
{
    EXPECT_EQ(pupilScaleDateText(20261215143005), "2026-12-15 14:30:05");
    // Zero, month 13, hour 24 with minute 60, and a negative number: the digits are checked as
    // calendar fields, not just cut into groups.
    for (std::int64_t bad : {std::int64_t{0}, std::int64_t{20261315143005},
                             std::int64_t{20261215246000}, std::int64_t{-20261215143005}}) {
        EXPECT_EQ(pupilScaleDateText(bad), "") << bad;
    }
}

TEST(PupilDiameterTest, MinorAxisOverCosineAgreesWithTheMajorAcrossAngles)
{
    // A 40 px pupil disc on a 120 px sphere about (300, 200), turned by each angle.
    for (double deg : {0.0, 10.0, 25.0, 45.0}) {
        const double a = deg * 3.14159265358979323846 / 180.0;
        // (0.6, -0.8) has length 1, so the pupil centre lies 120 sin(a) px from the sphere centre,
        // and that distance over the radius gives back sin(a).
        PupilGeometry p{20.0,
                        20.0 * std::cos(a),
                        300.0 + 120.0 * std::sin(a) * 0.6,
                        200.0 - 120.0 * std::sin(a) * 0.8,
                        300.0,
                        200.0,
                        120.0};
        const PupilDiameter d = pupilDiameter(p, 0.1);
        EXPECT_DOUBLE_EQ(d.majorPx, 40.0);
        EXPECT_DOUBLE_EQ(d.mm, 4.0);
        EXPECT_NEAR(d.angleDeg, deg, 1e-9);
        // At 45 degrees the minor axis is 28.28 px, and 28.28 / 0.7071 = 40 again.
        EXPECT_NEAR(d.correctedMinorPx, 40.0, 1e-9) << deg;
        EXPECT_NEAR(d.agreement, 1.0, 1e-9) << deg;
    }
    // Without a model or a scale: the major axis only; too far out: no correction.
    const PupilDiameter bare = pupilDiameter({20.0, 15.0, 0.0, 0.0, 0.0, 0.0, 0.0}, 0.0);
    EXPECT_DOUBLE_EQ(bare.majorPx, 40.0);
    EXPECT_EQ(bare.mm, 0.0);
    EXPECT_EQ(bare.agreement, 0.0);
    // 115 / 120 puts the pupil about 73 degrees out. The angle is still reported, but the
    // corrected axis stays 0, because dividing by so small a cosine would magnify any error in the
    // minor axis.
    const PupilDiameter far =
        pupilDiameter({20.0, 5.0, 300.0 + 115.0, 200.0, 300.0, 200.0, 120.0}, 0.1);
    EXPECT_EQ(far.correctedMinorPx, 0.0);
    EXPECT_GT(far.angleDeg, kMaxCorrectionAngleDeg);
    EXPECT_EQ(pupilDiameter({0.0, 0.0, 1.0, 1.0, 0.0, 0.0, 100.0}, 0.1).majorPx, 0.0);
}

} // namespace
} // namespace ocu
