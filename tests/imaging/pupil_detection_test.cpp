// SPDX-License-Identifier: GPL-3.0-or-later
#include "imaging/frame_record.h"

#include "tests/support/synthetic_images.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>

namespace ocu {
namespace {

using testing::fillDisc;
using testing::fillEllipse;
using testing::fillRect;
using testing::makeImage;
using testing::setPixel;

// The standard fixture: a pupil of grey 20, radius 20, off the pixel grid, in an
// iris-dark surround of 60 (below T + 40 = 76). Off centre in a non-square image, so
// swapped axes and half-pixel offsets show.
constexpr double kDiscX = 46.3;
constexpr double kDiscY = 35.6;

void drawDiscEye(FrameRecord& rec, std::uint8_t surround = 60)
{
    makeImage(rec, 100, 72, surround);
    fillDisc(rec, kDiscX, kDiscY, 20.0, 20);
}

bool ellipseIsZero(const PupilEllipse& e)
{
    PupilEllipse zero;
    zero.darkPixelCount = e.darkPixelCount;
    return std::memcmp(&e, &zero, sizeof e) == 0;
}

TEST(PupilDetection, FreshRecordHasNoPupilAndNoReflection)
{
    FrameRecord rec;
    EXPECT_EQ(rec.pupil.extentX, 0.0);
    EXPECT_EQ(rec.reflection.width, 0.0);
    EXPECT_EQ(rec.reflection.centerX, 0.0);
    EXPECT_EQ(rec.imgProc.PupilThreshold, 36);
    EXPECT_EQ(rec.output.mv_num, 10);
    // No image yet: both stages fail cleanly.
    EXPECT_FALSE(rec.findPupilBlob());
    EXPECT_FALSE(rec.fitPupil());
}

TEST(PupilDetection, Median3x3IsTheFifthValueAndBrightOutsideTheUsableImage)
{
    FrameRecord rec;
    makeImage(rec, 6, 5, 0);
    const std::uint8_t values[9] = {9, 200, 3, 50, 7, 80, 1, 255, 30};
    for (int i = 0; i < 9; ++i) {
        setPixel(rec, 1 + i % 3, 1 + i / 3, values[i]);
    }
    EXPECT_EQ(rec.median3x3(2, 2), 30); // sorted: 1 3 7 9 30 50 80 200 255
    rec.imgProc.RefThreshold = 211;
    for (const auto& [x, y] : {std::pair{0, 2}, {2, 0}, {5, 2}, {4, 4}, {-3, 2}, {2, -1}}) {
        EXPECT_EQ(rec.median3x3(x, y), 211) << x << "," << y;
    }
    EXPECT_EQ(rec.median3x3(4, 3), 0) << "last usable pixel";
}

TEST(PupilDetection, DiscWithIrisCoarseStage)
{
    FrameRecord rec;
    drawDiscEye(rec);
    ASSERT_TRUE(rec.findPupilBlob());
    std::int32_t largest = 0;
    for (std::int32_t label = 1; label <= rec.pupilLabels.labelCount; ++label) {
        largest = std::max(largest, rec.pupilLabels.boxes[label].area);
    }
    EXPECT_NEAR(largest, 140, 5);
    EXPECT_NEAR(rec.pupil.centerX, kDiscX, 0.5);
    EXPECT_NEAR(rec.pupil.centerY, kDiscY, 0.5);
    EXPECT_GE(rec.pupil.minorAxis, 18.0);
    EXPECT_LE(rec.pupil.majorAxis, 20.0);
    // The scan box is the fit's box widened by 3 and covers the disc.
    EXPECT_LE(rec.pupil.boxLeft, 26);
    EXPECT_GE(rec.pupil.boxRight, 67);
    EXPECT_LE(rec.pupil.boxTop, 15);
    EXPECT_GE(rec.pupil.boxBottom, 56);
}

TEST(PupilDetection, DiscWithIrisFineStage)
{
    FrameRecord rec;
    drawDiscEye(rec);
    ASSERT_TRUE(rec.findPupilBlob());
    ASSERT_TRUE(rec.fitPupil());
    const PupilEllipse& e = rec.pupil;
    EXPECT_NEAR(e.centerX, kDiscX, 0.1);
    EXPECT_NEAR(e.centerY, kDiscY, 0.1);
    EXPECT_NEAR(e.majorAxis, 19.5, 0.3);
    EXPECT_NEAR(e.minorAxis, 19.5, 0.3);
    EXPECT_NEAR(e.verticalCoverage, 98.0, 2.0);
    EXPECT_NEAR(e.edgeCoverage, 100.0, 2.0);
    // Row spans count inclusive, so the dark area slightly exceeds pi a b.
    EXPECT_NEAR(rec.eyeOpenRatio, 103.0, 1.5);
    EXPECT_NEAR(rec.eyeOpenRatio,
                e.darkPixelCount / (std::numbers::pi * e.majorAxis * e.minorAxis) * 100.0, 1e-9);
    EXPECT_GT(rec.edges.pointCount, 0) << "top and bottom arcs were sampled";
    EXPECT_LE(rec.edges.pointCount, rec.edges.pointSlots);
}

TEST(PupilDetection, EyelidCoveringTheTopOfTheDisc)
{
    FrameRecord rec;
    drawDiscEye(rec);
    // Everything more than 7 pixels above the centre is bright surround again.
    fillRect(rec, 0, 0, 100, static_cast<int>(kDiscY) - 7, 60);
    ASSERT_TRUE(rec.findPupilBlob());
    ASSERT_TRUE(rec.fitPupil());
    EXPECT_NEAR(rec.pupil.verticalCoverage, 70.0, 4.0);
    EXPECT_NEAR(rec.pupil.edgeCoverage, 56.0, 4.0);
    EXPECT_NEAR(rec.pupil.centerX, kDiscX, 1.0);
    EXPECT_NEAR(rec.pupil.centerY, kDiscY, 1.0);
    EXPECT_NEAR(rec.pupil.majorAxis, 20.0, 1.0);
    EXPECT_NEAR(rec.pupil.minorAxis, 20.0, 1.0);
    EXPECT_NEAR(rec.eyeOpenRatio, 80.0, 4.0);
    for (std::int32_t k = 0; k < rec.edges.rowCount; ++k) {
        EXPECT_GE(rec.edges.rows[k].leftY, static_cast<int>(kDiscY) - 8) << "only visible rows";
    }
}

TEST(PupilDetection, SharpBorderOnBrightSurroundFails)
{
    // Without an iris darker than T + 40 no rise qualifies: every edge is 0, the fine
    // stage fails at the quality gate and keeps no trace of an ellipse.
    FrameRecord rec;
    drawDiscEye(rec, 150);
    ASSERT_TRUE(rec.findPupilBlob());
    std::int32_t x = 30;
    ASSERT_TRUE(rec.findLeftEdge(x, 35));
    EXPECT_EQ(x, 0);
    rec.eyeOpenRatio = 42.0;
    rec.pupil.darkPixelCount = 7.0;
    EXPECT_FALSE(rec.fitPupil());
    EXPECT_TRUE(ellipseIsZero(rec.pupil));
    EXPECT_EQ(rec.pupil.extentX, 0.0);
    EXPECT_EQ(rec.moments.n, 0.0);
    // Failure leaves the open ratio and dark count as they were.
    EXPECT_EQ(rec.eyeOpenRatio, 42.0);
    EXPECT_EQ(rec.pupil.darkPixelCount, 7.0);
}

TEST(PupilDetection, DarkRegionNeedsThirtyTwoGridCells)
{
    // With the rectangle starting at 1, grid cell (c, r) samples pixel (1 + 3c, 1 + 3r);
    // a dark 3 x 3 block at (3c, 3r) darkens exactly that cell. A rounded blob of rows
    // 4, 6, 6, 6, 6, 4 cells wide has 32 cells; dropping one leaves 31.
    for (const int cells : {31, 32}) {
        SCOPED_TRACE(cells);
        FrameRecord rec;
        makeImage(rec, 60, 45, 60);
        const int widths[6] = {4, 6, 6, 6, 6, cells == 32 ? 4 : 3};
        for (int r = 0; r < 6; ++r) {
            const int first = widths[r] == 6 ? 3 : 4;
            for (int c = first; c < first + widths[r]; ++c) {
                fillRect(rec, 3 * c, 3 * (r + 3), 3 * c + 3, 3 * (r + 3) + 3, 10);
            }
        }
        EXPECT_EQ(rec.findPupilBlob(), cells == 32);
        std::int32_t largest = 0;
        for (std::int32_t label = 1; label <= rec.pupilLabels.labelCount; ++label) {
            largest = std::max(largest, rec.pupilLabels.boxes[label].area);
        }
        EXPECT_EQ(largest, cells);
        if (cells == 31) {
            EXPECT_TRUE(ellipseIsZero(rec.pupil));
        } else {
            EXPECT_NEAR(rec.pupil.centerX, 1 + 3 * 5.5, 1.0);
            EXPECT_NEAR(rec.pupil.centerY, 1 + 3 * 5.5, 1.0);
        }
    }
}

TEST(PupilDetection, NarrowOrMisplacedRectangleFailsTheCoarseStage)
{
    struct Case
    {
        tagRECT roi;
        const char* why;
    };
    const Case cases[] = {
        {{10, 1, 12, 71}, "right <= left + 2: no grid column"},
        {{1, 10, 99, 12}, "bottom <= top + 2: no grid row"},
        {{120, 1, 140, 71}, "entirely right of the image: negative column count"},
        {{0, 0, 0, 0}, "the all-zero rectangle"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        FrameRecord rec;
        drawDiscEye(rec);
        rec.imgProc.roi = c.roi;
        EXPECT_FALSE(rec.findPupilBlob());
        EXPECT_TRUE(ellipseIsZero(rec.pupil));
    }
}

TEST(PupilDetection, FineStageNeedsSixMeasuredRows)
{
    // A bright band covers the disc except a horizontal slit of 5 or 6 rows; the fine
    // stage starts from the whole disc's ellipse.
    FrameRecord seed;
    drawDiscEye(seed);
    ASSERT_TRUE(seed.findPupilBlob() && seed.fitPupil());
    for (const int visible : {5, 6}) {
        SCOPED_TRACE(visible);
        FrameRecord rec;
        drawDiscEye(rec);
        fillRect(rec, 0, 0, 100, 33, 200);
        fillRect(rec, 0, 33 + visible, 100, 72, 200);
        rec.pupil = seed.pupil;
        const bool found = rec.fitPupil();
        EXPECT_EQ(rec.edges.rowCount, visible);
        int pairs = 0;
        for (int bin = 0; rec.angleHistograms && bin < FrameRecord::kAngleBins; ++bin) {
            pairs += rec.angleHistograms[bin];
        }
        if (visible == 5) {
            EXPECT_FALSE(found);
            EXPECT_TRUE(ellipseIsZero(rec.pupil));
            EXPECT_EQ(pairs, 0) << "stopped before the symmetry histograms";
        } else {
            EXPECT_EQ(pairs, 5) << "the first row paired with the five others";
        }
    }
}

TEST(PupilDetection, WithoutAcquisitionStepsTheFitUsesTheRowsOnly)
{
    // Expected count 2 * extentY with no columns sought, and no arc points stored.
    FrameRecord rec;
    drawDiscEye(rec);
    rec.imgProc.IsTopAcquisition = false;
    rec.imgProc.IsBottomAcquisition = false;
    rec.imgProc.IsGleaningAcquisition = false;
    ASSERT_TRUE(rec.findPupilBlob());
    ASSERT_TRUE(rec.fitPupil());
    EXPECT_EQ(rec.edges.pointCount, 0);
    int kept = 0;
    for (std::int32_t k = 0; k < rec.edges.rowCount; ++k) {
        const EdgeRow& row = rec.edges.rows[k];
        EXPECT_EQ(row.leftRejected, row.rightRejected) << "step 8 flags whole rows";
        kept += row.leftRejected == 0 ? 2 : 0;
    }
    EXPECT_EQ(rec.moments.n, kept);
    EXPECT_DOUBLE_EQ(rec.pupil.edgeCoverage, kept * 100.0 / (2.0 * rec.pupil.extentY));
    EXPECT_NEAR(rec.pupil.centerX, kDiscX, 0.25);
}

TEST(PupilDetection, PixelsEqualToTheThresholdAreDark)
{
    for (const int threshold : {36, 35}) {
        SCOPED_TRACE(threshold);
        FrameRecord rec;
        makeImage(rec, 100, 72, 60);
        fillDisc(rec, kDiscX, kDiscY, 20.0, 36);
        rec.imgProc.PupilThreshold = threshold;
        const bool found = rec.findPupilBlob() && rec.fitPupil();
        EXPECT_EQ(found, threshold == 36);
        if (found) {
            EXPECT_NEAR(rec.pupil.centerX, kDiscX, 0.25);
            EXPECT_NEAR(rec.eyeOpenRatio, 103.0, 1.5) << "threshold pixels count as dark";
        }
    }
}

TEST(PupilDetection, ReflectionOnThePupilEdgeDoesNotPullTheFit)
{
    // A saturated 3 x 3 spot on the left edge: rises into it (bright side >= T + 40) are
    // skipped, so those rows take the edge elsewhere or are rejected as outliers.
    FrameRecord rec;
    drawDiscEye(rec);
    fillRect(rec, 25, 34, 28, 37, 255);
    ASSERT_TRUE(rec.findPupilBlob());
    ASSERT_TRUE(rec.fitPupil());
    EXPECT_NEAR(rec.pupil.centerX, kDiscX, 0.5);
    EXPECT_NEAR(rec.pupil.centerY, kDiscY, 0.5);
    EXPECT_NEAR(rec.pupil.majorAxis, 19.5, 0.6);
}

TEST(PupilDetection, EdgeSearchesFindTheDarkSideOfTheRise)
{
    // Dark (20) square 30..59 x 20..49 in a 60 surround, a 200 block left of x 30 on
    // rows 40..49 and one below it on columns 30..39 (bright sides too bright to count).
    FrameRecord rec;
    makeImage(rec, 90, 70, 60);
    fillRect(rec, 30, 20, 60, 50, 20);
    fillRect(rec, 0, 40, 30, 50, 200);
    fillRect(rec, 30, 50, 40, 60, 200);
    struct Case
    {
        char edge;
        int line;
        int start;
        bool found;
        int result;
        const char* why;
    };
    const Case cases[] = {
        {'L', 30, 35, true, 30, "dark start steps out to the border"},
        {'L', 30, 25, true, 30, "bright start steps in to the first dark pixel"},
        {'L', 30, 10, false, 0, "no dark pixel within L"},
        {'L', 45, 35, true, 0, "only rise is into 200: result 0"},
        {'R', 30, 50, true, 59, "right edge, dark start"},
        {'R', 30, 65, true, 59, "right edge, bright start"},
        {'T', 45, 25, true, 20, "top edge along a column"},
        {'B', 45, 40, true, 49, "bottom edge along a column"},
        {'B', 45, 30, false, 0, "no bright pixel within L below"},
        {'B', 35, 40, true, 0, "the only rise is into the 200 block below: result 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        std::int32_t pos = c.start;
        bool found = false;
        switch (c.edge) {
        case 'L':
            found = rec.findLeftEdge(pos, c.line);
            break;
        case 'R':
            found = rec.findRightEdge(pos, c.line);
            break;
        case 'T':
            found = rec.findTopEdge(c.line, pos);
            break;
        default:
            found = rec.findBottomEdge(c.line, pos);
            break;
        }
        EXPECT_EQ(found, c.found);
        if (c.found) {
            EXPECT_EQ(pos, c.result);
        }
    }
}

TEST(PupilDetection, ArcPointsBeyondTheStoreStillJoinTheFit)
{
    // A disc wider than half the image, cut by eyelids 6 rows above and below its centre:
    // the top and bottom rows are nearly a diameter long, so the two arcs seek about
    // 2 x 38 columns in a 48-pixel-wide image. Storing stops at pointSlots (nothing is
    // written past the array) while the points still join the fit.
    FrameRecord rec;
    makeImage(rec, 48, 60, 60);
    fillDisc(rec, 23.5, 30.0, 20.0, 20);
    fillRect(rec, 0, 0, 48, 24, 60);
    fillRect(rec, 0, 37, 48, 60, 60);
    // Accept arc points on the eyelid borders, far from the predicted arc.
    rec.imgProc.PermissiveLength = 20;
    rec.imgProc.SearchEdgeLength = 30;
    ASSERT_TRUE(rec.findPupilBlob());
    ASSERT_TRUE(rec.fitPupil());
    EXPECT_EQ(rec.edges.pointSlots, 48);
    EXPECT_EQ(rec.edges.pointCount, rec.edges.pointSlots);
    int rowPoints = 0;
    for (std::int32_t k = 0; k < rec.edges.rowCount; ++k) {
        const EdgeRow& row = rec.edges.rows[k];
        rowPoints += (row.leftRejected == 0) + (row.rightRejected == 0);
    }
    EXPECT_GT(rec.moments.n, rowPoints + rec.edges.pointCount) << "unstored arc points fitted";
    for (std::int32_t k = 0; k < rec.edges.pointCount; ++k) {
        EXPECT_EQ(rec.edges.points[k].valid, 1);
    }
}

TEST(EdgeStore, PrepareGrowsOnlyAndClears)
{
    EdgeStore edges;
    edges.prepare(64, 48);
    EXPECT_EQ(edges.pointSlots, 64);
    EXPECT_EQ(edges.rowSlots, 48);
    EXPECT_EQ(edges.pointCapacity, 64);
    EXPECT_EQ(edges.rowCapacity, 48);
    edges.rows[0].leftRejected = 1;
    edges.rows[1].modeAngle = 90;
    edges.points[0] = EdgePoint{3, 4, 1};
    edges.rowCount = 2;
    edges.pointCount = 1;

    const EdgeRow* rows = edges.rows.get();
    edges.prepare(32, 24);
    EXPECT_EQ(edges.rows.get(), rows) << "a smaller image keeps the arrays";
    EXPECT_EQ(edges.pointSlots, 32);
    EXPECT_EQ(edges.rowSlots, 24);
    EXPECT_EQ(edges.pointCapacity, 64);
    EXPECT_EQ(edges.rowCapacity, 48);
    EXPECT_EQ(edges.rowCount, 0);
    EXPECT_EQ(edges.pointCount, 0);
    for (std::int32_t k = 0; k < edges.rowCapacity; ++k) {
        EXPECT_EQ(edges.rows[k].leftRejected, 0);
        EXPECT_EQ(edges.rows[k].modeAngle, 0);
    }
    EXPECT_EQ(edges.points[0].valid, 0);

    edges.prepare(128, 96);
    EXPECT_EQ(edges.pointCapacity, 128);
    EXPECT_EQ(edges.rowCapacity, 96);
}

} // namespace
} // namespace ocu
