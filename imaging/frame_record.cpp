// SPDX-License-Identifier: GPL-3.0-or-later
// EdgeStore preparation and the ellipse cuts of a frame record.
#include "imaging/frame_record.h"

#include "imaging/detection_paths.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace ocu {

void EdgeStore::prepare(std::int32_t width, std::int32_t height)
{
    // Only entries below rowCount and pointCount are ever written between two
    // preparations, and fresh arrays start zeroed, so zeroing those entries leaves every
    // allocated entry zero without sweeping the whole (about 370 kB) row array.
    const std::int32_t usedRows = std::clamp(rowCount, 0, rowCapacity);
    const std::int32_t usedPoints = std::clamp(pointCount, 0, pointCapacity);
    if (usedRows > 0) {
        std::fill_n(rows.get(), usedRows, EdgeRow{});
    }
    if (usedPoints > 0) {
        std::fill_n(points.get(), usedPoints, EdgePoint{});
    }
    if (width != pointSlots) {
        pointSlots = width;
        if (pointCapacity < width) {
            points = std::make_unique<EdgePoint[]>(static_cast<std::size_t>(width));
            pointCapacity = width;
        }
    }
    if (height != rowSlots) {
        rowSlots = height;
        if (rowCapacity < height) {
            rows = std::make_unique<EdgeRow[]>(static_cast<std::size_t>(height));
            rowCapacity = height;
        }
    }
    rowCount = 0;
    pointCount = 0;
}

void FrameRecord::takeWorkAreas(FrameRecord& from) noexcept
{
    if (&from == this) {
        return;
    }
    std::swap(pupilLabels, from.pupilLabels);
    std::swap(reflectionLabels, from.reflectionLabels);
    std::swap(columnDarkCounts, from.columnDarkCounts);
    std::swap(columnDarkCapacity, from.columnDarkCapacity);
    std::swap(angleHistograms, from.angleHistograms);
    std::swap(angleHistogramRows, from.angleHistogramRows);
    std::swap(smallPupilLabels, from.smallPupilLabels);
}

bool FrameRecord::cutRow(double y, std::int32_t& left, std::int32_t& right) const
{
    const PupilEllipse& e = pupil;
    const double a = y * e.coefXY + e.coefX;
    const double d = a * a - 4.0 * (e.coefYY * y * y + e.coefY * y + e.coef1);
    if (d < 0.0) {
        left = right = 0;
        return false;
    }
    const double root = std::sqrt(d);
    left = truncToInt((-a - root) * 0.5 + 0.5);
    right = truncToInt((root - a) * 0.5 + 0.5);
    const tagRECT& roi = imgProc.roi;
    if (left >= roi.left && left < roi.right && right >= roi.left && right < roi.right) {
        return true;
    }
    left = right = 0;
    return false;
}

bool FrameRecord::cutColumn(std::int32_t x, std::int32_t& upper, std::int32_t& lower) const
{
    const PupilEllipse& e = pupil;
    const double fx = x;
    const double b = fx * e.coefXY + e.coefY;
    const double c = fx * fx + fx * e.coefX + e.coef1;
    const double d = b * b - 4.0 * e.coefYY * c;
    // "Not at least 0" so that a NaN discriminant, as from a zero ellipse, is no cut.
    if (!(d >= 0.0) || e.coefYY == 0.0) {
        return false;
    }
    const double root = std::sqrt(d);
    const std::int32_t y1 = truncToInt((-b - root) / (2.0 * e.coefYY) + 0.5);
    const std::int32_t y2 = truncToInt((root - b) / (2.0 * e.coefYY) + 0.5);
    upper = std::min(y1, y2);
    lower = std::max(y1, y2);
    return true;
}

} // namespace ocu
