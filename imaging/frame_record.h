// SPDX-License-Identifier: GPL-3.0-or-later
// One slot of the capture ring: a frame's pixels and stamps, its settings snapshot,
// the detectors' work areas and the detection results.
#pragma once

#include "frame/frame_image.h"
#include "gaze_model/eye_features.h"
#include "settings/settings_groups.h"

#include <cstdint>
#include <memory>

namespace ocu {

// Column and row bounds (inclusive) of one label, in cells. A label merged into
// another keeps its box with area 0.
struct BlobBox
{
    std::int32_t left = 0;
    std::int32_t right = 0;
    std::int32_t top = 0;
    std::int32_t bottom = 0;
    std::int32_t area = 0;
};

// One-pass, 4-connected component labeller over a grid of cells. Visit every cell once
// per pass in row-major order: mark() a foreground cell, and for a background cell
// either write 0 into grid or call clearRow() once for its row before marking that
// row's foreground cells.
class BlobLabeller
{
public:
    std::int32_t labelCount = 0;
    std::int32_t cols = 0;
    std::int32_t rows = 0;
    std::int32_t capacity = 0; // only grows
    // Indexed by label, 1..labelCount; entry 0 belongs to no label. Holds capacity + 1
    // entries, because a grid of one cell can hand out label 1.
    std::unique_ptr<BlobBox[]> boxes;
    std::unique_ptr<std::int32_t[]> grid; // cell (col, row) at col + row * cols
    // Per grid row: 0 when the row is known to hold only zeros, so that clearRow() can
    // skip it. Lets a pass over a mostly empty image avoid rewriting the whole grid.
    std::unique_ptr<std::uint8_t[]> rowDirty;

    BlobLabeller() = default;
    BlobLabeller(const BlobLabeller&) = delete;
    BlobLabeller& operator=(const BlobLabeller&) = delete;
    BlobLabeller(BlobLabeller&&) noexcept = default;
    BlobLabeller& operator=(BlobLabeller&&) noexcept = default;

    // Sets the grid size for a new pass; allocates only when cols * rows exceeds capacity.
    void reset(std::int32_t newCols, std::int32_t newRows);
    void mark(std::int32_t col, std::int32_t row);
    // Joins two labels; the one with the smaller area (a on equal areas) is removed.
    // Returns the survivor.
    std::int32_t merge(std::int32_t a, std::int32_t b);
    // Sets every cell of one row to background.
    void clearRow(std::int32_t row);
};

// Point sums of the least-squares conic fit.
struct ConicMoments
{
    double sx = 0.0, sy = 0.0, sxy = 0.0, sxx = 0.0, syy = 0.0;
    double sxxy = 0.0, sxyy = 0.0, sxxyy = 0.0, sxxx = 0.0, syyy = 0.0;
    double sxxxy = 0.0, sxyyy = 0.0, syyyy = 0.0;
    double n = 0.0;
    double minX = 0.0, maxX = 0.0, minY = 0.0, maxY = 0.0;

    void clear();
    // Adds one point; returns the new point count.
    int add(std::int32_t x, std::int32_t y);
    // Fits x^2 + bxy + cy^2 + dx + ey + f = 0 to the added points and writes the ellipse
    // geometry. width and height are the image size; extra is the number of columns in
    // which top or bottom edge points were sought. Returns the point count on success;
    // on failure 0, with the first nineteen ellipse fields and the four point bounds
    // zeroed (the sums stay).
    int fit(PupilEllipse& ellipse, std::int32_t width, std::int32_t height, std::int32_t extra);
};

// Gauss-Jordan elimination with partial pivoting on a 5 x 6 augmented system, in place.
// True on success, the solution then in column 6; false when singular.
bool solveNormalEquations(double (&matrix)[5][6]);

// Zeroes the nineteen fields from coefXY to edgeCoverage (not darkPixelCount).
void clearEllipse(PupilEllipse& ellipse);

struct EdgeRow
{
    std::int32_t leftX = 0;
    std::int32_t leftY = 0;
    std::int32_t rightX = 0;
    std::int32_t rightY = 0;
    double midX = 0.0;
    double midY = 0.0;
    std::int32_t modeAngle = 0; // its counters live in FrameRecord::angleHistograms
    std::uint8_t leftRejected = 0;
    std::uint8_t rightRejected = 0;
};

struct EdgePoint
{
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint8_t valid = 0;
};

// Work area of the fine pupil fit: one row entry per image row, one point entry per
// image column. Grows with the image, never shrinks.
class EdgeStore
{
public:
    std::int32_t pointSlots = 0;
    std::int32_t rowSlots = 0;
    std::int32_t pointCapacity = 0;
    std::int32_t rowCapacity = 0;
    std::unique_ptr<EdgeRow[]> rows;
    std::unique_ptr<EdgePoint[]> points;
    std::int32_t rowCount = 0;
    std::int32_t pointCount = 0;

    EdgeStore() = default;
    EdgeStore(const EdgeStore&) = delete;
    EdgeStore& operator=(const EdgeStore&) = delete;

    // Sizes the arrays for an image (growing only), zeroes every entry and empties both.
    void prepare(std::int32_t width, std::int32_t height);
};

// One slot of the FrameRing. Only the capture thread writes a slot, and only while it
// is the current frame; the GUI reads the slot of lastSequence without the lock.
class FrameRecord
{
public:
    BlobLabeller pupilLabels;
    BlobLabeller reflectionLabels;
    ReflectionSpot reflection;
    PupilEllipse pupil;
    double eyeOpenRatio = 0.0; // percent of the fitted ellipse that is dark
    ImgProc_Parameter imgProc; // this frame's settings; roi is its search rectangle
    Output_Parameter output;
    FrameImage image;
    EdgeStore edges;
    ConicMoments moments;
    // Work area of the coarse pupil search: dark-pixel counts of one grid row's three
    // image rows, one byte per image column. Grows with the image.
    std::unique_ptr<std::uint8_t[]> columnDarkCounts;
    std::int32_t columnDarkCapacity = 0;
    // Work area of the fine stage: the per-row direction counters, kAngleBins per scanned
    // row (row k at k * kAngleBins), bins 0 to 179 used. Kept apart from the EdgeRows,
    // which the camera view reads per slot, so that every ring slot need not carry
    // 724 bytes of scratch per image row. Grows with the image height.
    static constexpr std::int32_t kAngleBins = 181;
    std::unique_ptr<std::int32_t[]> angleHistograms;
    std::int32_t angleHistogramRows = 0;
    // Labelling work area of the small-pupil search (a 2-pixel grid), handed on from
    // slot to slot with the others.
    BlobLabeller smallPupilLabels;
    // Set by findPupilBlob: its grid held a dark region large enough to fit (more than
    // 31 cells).
    bool coarseRegionFound = false;

    FrameRecord() = default;
    FrameRecord(const FrameRecord&) = delete;
    FrameRecord& operator=(const FrameRecord&) = delete;

    // Detection on this slot's image with its imgProc snapshot; each returns true on
    // success. Capture thread (or a single offline caller) only; no allocation once the
    // buffers have grown to the image.

    // Median of the 3 x 3 neighbourhood of (x, y); RefThreshold outside
    // 1..width - 2 by 1..height - 2, so that the border reads as bright.
    int median3x3(int x, int y) const;
    // Coarse stage: largest dark blob on a 3-pixel grid inside roi, first ellipse.
    bool findPupilBlob();
    // Fine stage: row-by-row edges around the ellipse in pupil, outlier rejection,
    // refits, dark-area ratio.
    bool fitPupil();
    // For pupils too small for the 3-pixel grid: dark regions on a 2-pixel grid down to
    // the size of a pupil with a 4-pixel semi-minor axis, each fitted by the fine stage
    // and kept only when it passes a shape and contrast check (so that lashes, lid
    // shadows and a closed eye stay "no pupil"); failing those, small bright spots taken
    // as a reflection in the middle of a pupil, with a dark ring around them. On failure
    // pupil is zero and eyeOpenRatio and darkPixelCount keep what they held.
    bool findSmallPupil();
    // The bright spot nearest to (px, py) inside rect, measured into reflection.
    bool findReflection(std::int32_t px, std::int32_t py, const tagRECT& rect);
    // Intersections of the pupil ellipse with row y, whole pixels; both must lie in
    // [roi.left, roi.right), else false with left = right = 0.
    bool cutRow(double y, std::int32_t& left, std::int32_t& right) const;
    // Intersections of the pupil ellipse with column x: upper (smaller y) and lower cut.
    // False when the column misses the ellipse.
    bool cutColumn(std::int32_t x, std::int32_t& upper, std::int32_t& lower) const;

    // Edge refinement near a predicted position, along the row y (left, right) or the
    // column x (top, bottom). On success the position holds the edge, or 0 when no
    // rise qualified.
    bool findLeftEdge(std::int32_t& x, std::int32_t y) const;
    bool findRightEdge(std::int32_t& x, std::int32_t y) const;
    bool findTopEdge(std::int32_t x, std::int32_t& y) const;
    bool findBottomEdge(std::int32_t x, std::int32_t& y) const;

    // Takes over the scratch areas of the labellers and the coarse search from `from`
    // (and gives it this slot's), without copying or allocating. The capture loop hands
    // them from slot to slot, so the ring holds one set in all instead of one per slot:
    // the reflection labeller alone needs about 24 bytes per pixel of the search
    // rectangle, which over 1000 slots would exhaust memory. Nothing reads these areas
    // after the detection of their frame.
    void takeWorkAreas(FrameRecord& from) noexcept;

    // The two detection paths. The tracking path starts the fine fit from the previous
    // frame's ellipse and open ratio.
    void detectFullFrame();
    void detectFromPrevious(const PupilEllipse& previousPupil, double previousOpenRatio);

private:
    // The small-pupil search's check of the fitted pupil against its region (a box of
    // 2-pixel cells from (left, top)): size, shape, darkness against its surround. Sets
    // contrast to the surround's mean grey less the inside's.
    bool pupilLooksReal(const BlobBox& region, std::int32_t left, std::int32_t top,
                        double& contrast) const;
};

} // namespace ocu
