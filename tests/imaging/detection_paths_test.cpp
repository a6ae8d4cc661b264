// SPDX-License-Identifier: GPL-3.0-or-later
#include "imaging/detection_paths.h"

#include "tests/support/synthetic_images.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace ocu {
namespace {

using testing::fillDisc;
using testing::fillRect;
using testing::makeImage;

// Rows start from the passing baseline in the first case and move one condition at a time to or
// across its limit, so a failing row points at the rule that changed. The text in why is printed
// with the failure.
struct TrackCase
{
    bool usePrevious;
    std::int64_t frameId;
    std::int64_t prevFrameId;
    double coefYY;
    double edgeCoverage;
    double centerX;
    double centerY;
    bool track;
    const char* why;
};

class PathChoice : public ::testing::TestWithParam<TrackCase>
{
};

TEST_P(PathChoice, FollowsTheFiveConditions)
{
    const TrackCase& c = GetParam();
    FrameRecord rec;
    rec.imgProc.IsUsePreviousImage = c.usePrevious;
    // The rectangle spans 100 to 300 across and 50 to 250 down. The baseline centre (200, 150) is
    // its middle, and the border cases use exactly these four numbers, so all four comparisons
    // must be strict.
    rec.imgProc.roi = tagRECT{100, 50, 300, 250};
    rec.image.cameraFrameId = c.frameId;
    PupilEllipse prev;
    prev.coefYY = c.coefYY;
    prev.edgeCoverage = c.edgeCoverage;
    prev.centerX = c.centerX;
    prev.centerY = c.centerY;
    EXPECT_EQ(shouldTrack(rec, prev, c.prevFrameId), c.track) << c.why;
}

// Every ordered comparison with NaN is false, so the NaN rows fix how the conditions are written:
// coverage must be tested as greater than 30 (NaN refuses), and coefYY as equal to 0 (NaN passes).
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
// Paired with kMax, this catches a plain 64-bit subtraction: kMin - kMax wraps round to 1, which
// would look like the next frame instead of a huge gap.
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

INSTANTIATE_TEST_SUITE_P(
    DetectionPaths, PathChoice,
    ::testing::Values(
        TrackCase{true, 11, 10, 1.0, 80.0, 200.0, 150.0, true, "all five hold"},
        TrackCase{false, 11, 10, 1.0, 80.0, 200.0, 150.0, false, "tracking switched off"},
        TrackCase{true, 14, 10, 1.0, 80.0, 200.0, 150.0, true, "frame-id gap 4 still tracks"},
        TrackCase{true, 15, 10, 1.0, 80.0, 200.0, 150.0, false, "gap 5: dropped frames"},
        TrackCase{true, 6, 10, 1.0, 80.0, 200.0, 150.0, true, "gap -4 (ids went back)"},
        TrackCase{true, 5, 10, 1.0, 80.0, 200.0, 150.0, false, "gap -5"},
        TrackCase{true, kMin, kMax, 1.0, 80.0, 200.0, 150.0, false,
                  "extreme ids: the difference must not overflow into a small one"},
        TrackCase{true, 11, 10, 0.0, 80.0, 200.0, 150.0, false, "no previous fit"},
        TrackCase{true, 11, 10, kNaN, 80.0, 200.0, 150.0, true, "a NaN coefYY is not 0"},
        TrackCase{true, 11, 10, 1.0, 30.0, 200.0, 150.0, false, "coverage exactly 30"},
        TrackCase{true, 11, 10, 1.0, 30.000001, 200.0, 150.0, true, "coverage just above 30"},
        TrackCase{true, 11, 10, 1.0, kNaN, 200.0, 150.0, false, "NaN coverage"},
        TrackCase{true, 11, 10, 1.0, 80.0, 100.0, 150.0, false, "centre on the left border"},
        TrackCase{true, 11, 10, 1.0, 80.0, 300.0, 150.0, false, "centre on the right border"},
        TrackCase{true, 11, 10, 1.0, 80.0, 200.0, 50.0, false, "centre on the top border"},
        TrackCase{true, 11, 10, 1.0, 80.0, 200.0, 250.0, false, "centre on the bottom border"},
        TrackCase{true, 11, 10, 1.0, 80.0, 100.5, 249.5, true, "just inside two borders"}),
    // Named by position: the default name prints the case's bytes, padding included,
    // which makes the test names change from build to build.
    [](const ::testing::TestParamInfo<TrackCase>& param) {
        return "Case" + std::to_string(param.index);
    });

// Half of the 200 x 100 size goes to each side of the centre, so (400, 300) gives 300 to 500 and
// 250 to 350. Sides are then limited to 0 and to the last pixel, 639 or 479. The centre is
// truncated before use: 40.7 gives a right side of 140, where rounding would give 141.
TEST(MovingSearchRect, CentresTheConfiguredSizeOnTheLatestPupil)
{
    struct Case
    {
        double cx;
        double cy;
        double verticalCoverage;
        tagRECT expected;
        const char* why;
    };
    // These values match none of the computed rectangles, so finding them in the result proves the
    // old rectangle was handed back unchanged.
    const tagRECT previous{11, 22, 33, 44};
    const Case cases[] = {
        {400.0, 300.0, 90.0, {300, 250, 500, 350}, "well inside the image"},
        {600.0, 30.0, 90.0, {500, 0, 639, 80}, "near the right and top edges"},
        {40.7, 470.9, 90.0, {0, 420, 140, 479}, "near the left and bottom; centre truncated"},
        {400.0, 300.0, 60.0, previous, "coverage 60 or less keeps the rectangle"},
        {400.0, 300.0, kNaN, previous, "a NaN coverage keeps it too"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        PupilEllipse pupil;
        pupil.centerX = c.cx;
        pupil.centerY = c.cy;
        pupil.verticalCoverage = c.verticalCoverage;
        const tagRECT r = movingSearchRect(pupil, 200, 100, 640.0, 480.0, previous);
        EXPECT_EQ(r.left, c.expected.left);
        EXPECT_EQ(r.top, c.expected.top);
        EXPECT_EQ(r.right, c.expected.right);
        EXPECT_EQ(r.bottom, c.expected.bottom);
    }
}

// Halves are whole numbers: 201 / 2 is 100 and 99 / 2 is 49, so the result is 200 wide and 98
// high, one less than configured in each direction. Coverage 61 lies just above the limit of 60,
// so the rectangle does move.
TEST(MovingSearchRect, OddSizesHalveDownward)
{
    PupilEllipse pupil;
    pupil.centerX = 100.0;
    pupil.centerY = 100.0;
    pupil.verticalCoverage = 61.0;
    const tagRECT r = movingSearchRect(pupil, 201, 99, 640.0, 480.0, tagRECT{});
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.right, 200);
    EXPECT_EQ(r.top, 51);
    EXPECT_EQ(r.bottom, 149);
}

// An eye with a disc pupil, an iris surround and a reflection just right of the centre.
void drawEye(FrameRecord& rec, double cx, double cy)
{
    makeImage(rec, 120, 90, 60);
    fillDisc(rec, cx, cy, 18.0, 20);
    // The centre is truncated and the far sides are exclusive, so the spot is 3 x 3 pixels. For
    // (55.4, 47.2) it covers columns 59 to 61 and rows 46 to 48, which puts its centre at (60,
    // 47), the position the tests expect.
    fillRect(rec, static_cast<int>(cx) + 4, static_cast<int>(cy) - 1, static_cast<int>(cx) + 7,
             static_cast<int>(cy) + 2, 255);
}

// A rectangle counts as the whole image when every side reaches at least the one-pixel margin of
// the old image, here 1, 1, 159, 119. It is then rebuilt with the same margin in the new size,
// even if it started at 0. One side short of that is enough to keep it as it is.
TEST(SearchRectForNewImage, AWholeImageRectangleFollowsTheImageAnyOtherStays)
{
    struct Case
    {
        tagRECT roi;
        std::int32_t newWidth, newHeight;
        tagRECT expected;
        const char* why;
    };
    // The old image is 160 x 120.
    const Case cases[] = {
        {{1, 1, 159, 119}, 320, 240, {1, 1, 319, 239}, "the whole old image: the whole new one"},
        {{0, 0, 160, 120}, 640, 480, {1, 1, 639, 479}, "more than the whole old image"},
        {{1, 1, 159, 119}, 80, 60, {1, 1, 79, 59}, "a smaller image: still the whole of it"},
        {{10, 1, 159, 119}, 320, 240, {10, 1, 159, 119}, "a chosen rectangle is kept"},
        {{1, 1, 159, 100}, 320, 240, {1, 1, 159, 100}, "short of the bottom: kept"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const tagRECT r = searchRectForNewImage(c.roi, 160, 120, c.newWidth, c.newHeight);
        EXPECT_EQ(r.left, c.expected.left);
        EXPECT_EQ(r.top, c.expected.top);
        EXPECT_EQ(r.right, c.expected.right);
        EXPECT_EQ(r.bottom, c.expected.bottom);
    }
}

TEST(DetectionPaths, FullPathFindsPupilThenReflection)
{
    FrameRecord rec;
    drawEye(rec, 55.4, 47.2);
    rec.detectFullFrame();
    // An extentX of 0 marks a frame without a pupil, so this is checked before any other ellipse
    // value is read.
    ASSERT_NE(rec.pupil.extentX, 0.0);
    EXPECT_NEAR(rec.pupil.centerX, 55.4, 0.5);
    EXPECT_NEAR(rec.pupil.centerY, 47.2, 0.5);
    EXPECT_NE(rec.reflection.width + rec.reflection.centerX, 0.0);
    EXPECT_NEAR(rec.reflection.centerX, 60.0, 0.5);
    EXPECT_NEAR(rec.reflection.centerY, 47.0, 0.5);
}

TEST(DetectionPaths, TrackingPathStartsFromThePreviousEllipse)
{
    FrameRecord first;
    drawEye(first, 55.4, 47.2);
    first.detectFullFrame();
    ASSERT_NE(first.pupil.extentX, 0.0);

    // The eye moved 2 pixels: tracking finds it without a coarse search (the coarse
    // labeller is never touched), and the result matches a full search.
    FrameRecord next;
    drawEye(next, 57.4, 46.2);
    next.detectFromPrevious(first.pupil, first.eyeOpenRatio);
    ASSERT_NE(next.pupil.extentX, 0.0);
    EXPECT_EQ(next.pupilLabels.capacity, 0);
    EXPECT_NEAR(next.pupil.centerX, 57.4, 0.5);
    EXPECT_NEAR(next.pupil.centerY, 46.2, 0.5);
    EXPECT_NEAR(next.reflection.centerX, 62.0, 0.5);

    FrameRecord full;
    drawEye(full, 57.4, 46.2);
    full.detectFullFrame();
    // Both records hold the same image and differ only in the ellipse the fine fit started from,
    // so the tolerance is ten times tighter than the one against the drawn position.
    EXPECT_NEAR(next.pupil.centerX, full.pupil.centerX, 0.05);
    EXPECT_NEAR(next.pupil.majorAxis, full.pupil.majorAxis, 0.05);
}

TEST(DetectionPaths, FailedTrackingLeavesNoPupilAndForcesTheFullPath)
{
    FrameRecord first;
    drawEye(first, 55.4, 47.2);
    first.detectFullFrame();
    ASSERT_NE(first.pupil.extentX, 0.0);

    // Eye closed: the seeded ellipse finds no edges.
    FrameRecord closed;
    makeImage(closed, 120, 90, 150);
    closed.image.cameraFrameId = 1;
    // The path choice itself must accept this frame. Otherwise the missing pupil below would say
    // nothing about the fit.
    ASSERT_TRUE(shouldTrack(closed, first.pupil, 0));
    closed.detectFromPrevious(first.pupil, first.eyeOpenRatio);
    EXPECT_EQ(closed.pupil.extentX, 0.0);
    // The zero coefYY is what makes shouldTrack refuse the next frame, so a failed track leads
    // back to the full search.
    EXPECT_EQ(closed.pupil.coefYY, 0.0);
    // The open ratio seeded from the previous frame stays (readers test extentX first).
    EXPECT_EQ(closed.eyeOpenRatio, first.eyeOpenRatio);

    FrameRecord after;
    after.image.cameraFrameId = 2;
    // The rectangle is copied and the ids differ by only 1, so that the refusal comes from the
    // cleared ellipse and not from the rectangle or a frame gap.
    after.imgProc.roi = first.imgProc.roi;
    EXPECT_FALSE(shouldTrack(after, closed.pupil, 1));
}

TEST(DetectionPaths, TrackingSeeksTheReflectionNearThePreviousCentre)
{
    // Two equal spots, one near the previous centre and one near the new centre:
    // tracking measures the one near the previous centre, the full path the other.
    FrameRecord first;
    makeImage(first, 140, 90, 60);
    // The first frame has no spot; it only supplies the previous centre, near (50, 45).
    fillDisc(first, 50.0, 45.0, 18.0, 20);
    first.detectFullFrame();
    ASSERT_NE(first.pupil.extentX, 0.0);

    FrameRecord next;
    makeImage(next, 140, 90, 60);
    fillDisc(next, 58.0, 45.0, 18.0, 20);
    // From the old centre the spots are 2 and 11 pixels away; from the new centre (58, 45) they
    // are 6 and 3. The two reference points therefore choose different spots. Both spots lie
    // inside the new disc.
    fillRect(next, 51, 44, 54, 47, 255); // centre (52, 45), 2 right of the old centre
    fillRect(next, 60, 44, 63, 47, 255); // centre (61, 45), 3 right of the new centre
    next.detectFromPrevious(first.pupil, first.eyeOpenRatio);
    ASSERT_NE(next.pupil.extentX, 0.0);
    // The spot is symmetric about a pixel, so its brightness-weighted centre is a whole number and
    // can be compared exactly.
    EXPECT_DOUBLE_EQ(next.reflection.centerX, 52.0);

    FrameRecord full;
    makeImage(full, 140, 90, 60);
    fillDisc(full, 58.0, 45.0, 18.0, 20);
    fillRect(full, 51, 44, 54, 47, 255);
    fillRect(full, 60, 44, 63, 47, 255);
    full.detectFullFrame();
    ASSERT_NE(full.pupil.extentX, 0.0);
    EXPECT_DOUBLE_EQ(full.reflection.centerX, 61.0) << "the full path uses the new centre";
}

} // namespace
} // namespace ocu
