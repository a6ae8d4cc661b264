// SPDX-License-Identifier: GPL-3.0-or-later
// One slot of the capture ring: a frame's pixels and stamps, its settings snapshot,
// the detectors' work areas and the detection results.
#pragma once

#include "imaging/frame_image.h"
#include "settings/eye_features.h"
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

// One-pass connected-component labeller over a grid of cells. Visit every cell once
// per pass in row-major order: mark() a foreground cell, write 0 into grid for a
// background cell.
class BlobLabeller
{
public:
    std::int32_t labelCount = 0;
    std::int32_t cols = 0;
    std::int32_t rows = 0;
    std::int32_t capacity = 0; // only grows
    std::unique_ptr<BlobBox[]> boxes;
    std::unique_ptr<std::int32_t[]> grid; // cell (col, row) at col + row * cols

    void reset(std::int32_t newCols, std::int32_t newRows);
    void mark(std::int32_t col, std::int32_t row);
    std::int32_t merge(std::int32_t a, std::int32_t b);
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
    int add(std::int32_t x, std::int32_t y);
    // Fits x^2 + bxy + cy^2 + dx + ey + f = 0 to the added points. Returns the point
    // count on success, 0 on failure (the ellipse's first nineteen fields then zero).
    int fit(PupilEllipse& ellipse, std::int32_t width, std::int32_t height,
            std::int32_t extra) const;
};

// Solves a 5 x 6 augmented system in place; true on success.
bool solveNormalEquations(double (&matrix)[5][6]);

struct EdgeRow
{
    std::int32_t leftX = 0;
    std::int32_t leftY = 0;
    std::int32_t rightX = 0;
    std::int32_t rightY = 0;
    double midX = 0.0;
    double midY = 0.0;
    std::int32_t modeAngle = 0;
    std::int32_t angleHistogram[181] = {};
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

    FrameRecord() = default;
    FrameRecord(const FrameRecord&) = delete;
    FrameRecord& operator=(const FrameRecord&) = delete;

    // Detection on this slot's image with its imgProc snapshot; each returns true on
    // success. Capture thread (or a single offline caller) only.
    int median3x3(int x, int y) const;
    bool findPupilBlob();
    bool fitPupil();
    bool findReflection(std::int32_t px, std::int32_t py, const tagRECT& rect);
    bool cutRow(double y, std::int32_t& left, std::int32_t& right) const;
    bool cutColumn(std::int32_t x, std::int32_t& upper, std::int32_t& lower) const;

    // The two detection paths.
    void detectFullFrame();
    void detectFromPrevious(const PupilEllipse& previousPupil, double previousOpenRatio);
};

} // namespace ocu
