// SPDX-License-Identifier: GPL-3.0-or-later
// Pupil detection: the coarse blob search on a 3-pixel grid and the fine row-by-row fit.
#include "imaging/frame_record.h"

#include "imaging/detection_paths.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>

namespace ocu {
namespace {

// Median of nine values by the classic 19-exchange selection network.
inline int median9(int p0, int p1, int p2, int p3, int p4, int p5, int p6, int p7, int p8)
{
    const auto sort2 = [](int& a, int& b) {
        const int lo = std::min(a, b);
        b = std::max(a, b);
        a = lo;
    };
    sort2(p1, p2);
    sort2(p4, p5);
    sort2(p7, p8);
    sort2(p0, p1);
    sort2(p3, p4);
    sort2(p6, p7);
    sort2(p1, p2);
    sort2(p4, p5);
    sort2(p7, p8);
    sort2(p0, p3);
    sort2(p5, p8);
    sort2(p4, p7);
    sort2(p3, p6);
    sort2(p1, p4);
    sort2(p2, p5);
    sort2(p4, p7);
    sort2(p4, p2);
    sort2(p6, p4);
    sort2(p4, p2);
    return p4;
}

// By value, not by reference as std::min and std::max, so that loops over byte arrays
// vectorise.
inline std::uint8_t byteMin(std::uint8_t x, std::uint8_t y)
{
    return x < y ? x : y;
}

inline std::uint8_t byteMax(std::uint8_t x, std::uint8_t y)
{
    return x < y ? y : x;
}

// The median of three: the larger of min(x, y) and min(max(x, y), z).
inline std::uint8_t median3(std::uint8_t x, std::uint8_t y, std::uint8_t z)
{
    return byteMax(byteMin(x, y), byteMin(byteMax(x, y), z));
}

// The 3 x 3 medians along one image line (a row for the left and right edge searches, a
// column for the top and bottom ones) around a start position, all computed at once over
// the span that the two stages of a search read. The three pixel lines that run along the
// search line are sorted across, position by position; the median of a window is then
// the median of the largest of its three minima, the median of its three middles and the
// smallest of its three maxima, which is the median of its nine pixels. Each sort serves
// three windows, and the loops over bytes vectorise. Positions outside the span (only
// with a very long SearchEdgeLength) are computed directly.
class LineMedians
{
public:
    enum class Along { Row, Column };

    LineMedians(const FrameRecord& record, Along direction, int line, int start, int length)
        : rec(record), along(direction), fixed(line)
    {
        const int reach = std::clamp(length, 0, kMaxReach) + 8;
        base = start - reach;
        count = 2 * reach + 1;
        const int ref = rec.imgProc.RefThreshold;
        const int width = rec.image.width;
        const int height = rec.image.height;
        const int lineLimit = along == Along::Row ? height : width;
        const int positionLimit = along == Along::Row ? width : height;
        // Positions whose whole window lies inside the image; the others read as bright.
        int from = std::max(base, 1);
        int to = std::min(base + count - 1, positionLimit - 2);
        if (line < 1 || line > lineLimit - 2 || !rec.image.pixels) {
            to = from - 1;
        }
        const int inside = std::max(0, to - from + 1);
        std::fill_n(values, count, ref);
        if (inside == 0) {
            return;
        }
        const std::uint8_t* pixels = rec.image.pixels.get();
        std::uint8_t across[3][kSpan + 2];
        const std::uint8_t* a = nullptr;
        const std::uint8_t* b = nullptr;
        const std::uint8_t* c = nullptr;
        if (along == Along::Row) {
            a = pixels + static_cast<std::ptrdiff_t>(line - 1) * width + (from - 1);
            b = a + width;
            c = b + width;
        } else {
            const std::uint8_t* p =
                pixels + static_cast<std::ptrdiff_t>(from - 1) * width + (line - 1);
            for (int j = 0; j < inside + 2; ++j, p += width) {
                across[0][j] = p[0];
                across[1][j] = p[1];
                across[2][j] = p[2];
            }
            a = across[0];
            b = across[1];
            c = across[2];
        }
        std::uint8_t medians[kSpan];
        lineOfMedians(a, b, c, inside, medians);
        int* out = values + (from - base);
        for (int i = 0; i < inside; ++i) {
            out[i] = medians[i];
        }
    }

    int operator()(int p) const
    {
        const int i = p - base;
        if (i < 0 || i >= count) {
            return along == Along::Row ? rec.median3x3(p, fixed) : rec.median3x3(fixed, p);
        }
        return values[i];
    }

private:
    static constexpr int kMaxReach = 64;
    static constexpr int kSpan = 2 * (kMaxReach + 8) + 1;

    // out[i] = median of a[i..i+2], b[i..i+2], c[i..i+2] for i < n.
    static void lineOfMedians(const std::uint8_t* __restrict a, const std::uint8_t* __restrict b,
                              const std::uint8_t* __restrict c, int n, std::uint8_t* __restrict out)
    {
        std::uint8_t lo[kSpan + 2];
        std::uint8_t mid[kSpan + 2];
        std::uint8_t hi[kSpan + 2];
        for (int j = 0; j < n + 2; ++j) {
            const std::uint8_t l = byteMin(a[j], b[j]);
            const std::uint8_t h = byteMax(a[j], b[j]);
            lo[j] = byteMin(l, c[j]);
            hi[j] = byteMax(h, c[j]);
            mid[j] = byteMax(l, byteMin(h, c[j]));
        }
        for (int i = 0; i < n; ++i) {
            const std::uint8_t l = byteMax(byteMax(lo[i], lo[i + 1]), lo[i + 2]);
            const std::uint8_t h = byteMin(byteMin(hi[i], hi[i + 1]), hi[i + 2]);
            out[i] = median3(l, median3(mid[i], mid[i + 1], mid[i + 2]), h);
        }
    }

    const FrameRecord& rec;
    Along along;
    int fixed; // the row (Along::Row) or column of the line
    int base = 0;
    int count = 0;
    int values[kSpan];
};

// Stages 1 and 2 of the left (top) edge search along one image line; med(p) is the
// median at position p of the line. See findLeftEdge.
template <class Median>
bool searchLeading(const Median& med, std::int32_t& pos, int lo, int hi, int threshold, int length)
{
    const int start = pos;
    int first = 0; // the first dark position after a bright one, reading upwards
    if (med(start) > threshold) {
        const int end = std::min(start + length, hi);
        int p = start + 1;
        while (p < end && med(p) > threshold) {
            ++p;
        }
        if (p >= end) {
            return false;
        }
        first = p;
    } else {
        const int stop = std::max(lo, start - length);
        int p = start - 1;
        while (p >= stop && med(p) <= threshold) {
            --p;
        }
        if (p < stop) {
            return false;
        }
        first = p + 1;
    }
    const int e = std::min(first + 5, hi);
    const int g = (e - length >= lo) ? e : lo + length;
    // Walk outwards (downwards in position) and keep the strongest dark-to-bright rise
    // whose bright side stays below threshold + 40, which skips the corneal reflection.
    int prev = med(g);
    int best = 0;
    int result = 0;
    for (int k = 1; k < length; ++k) {
        const int p = g - k;
        const int v = med(p);
        const int d = v - prev;
        if (d > best && v < threshold + 40) {
            best = d;
            result = p + 1;
        }
        prev = v;
    }
    pos = result;
    return true;
}

// The mirror image of searchLeading, for the right (bottom) edge.
template <class Median>
bool searchTrailing(const Median& med, std::int32_t& pos, int lo, int hi, int threshold, int length)
{
    const int start = pos;
    int last = 0; // the last dark position before a bright one
    if (med(start) > threshold) {
        const int stop = std::max(lo, start - length);
        int p = start - 1;
        while (p >= stop && med(p) > threshold) {
            --p;
        }
        if (p < stop) {
            return false;
        }
        last = p;
    } else {
        const int end = std::min(start + length, hi);
        int p = start + 1;
        while (p < end && med(p) <= threshold) {
            ++p;
        }
        if (p >= end) {
            return false;
        }
        last = p - 1;
    }
    const int e = std::max(last - 5, lo);
    const int g = (e + length <= hi) ? e : hi - length;
    int prev = med(g);
    int best = 0;
    int result = 0;
    for (int k = 1; k < length; ++k) {
        const int p = g + k;
        const int v = med(p);
        const int d = v - prev;
        if (d > best && v < threshold + 40) {
            best = d;
            result = p - 1;
        }
        prev = v;
    }
    pos = result;
    return true;
}

// Angle bin of the line between two row midpoints: whole degrees, rounded half up,
// folded into 0..179. Returns -1 for a direction outside that range (a NaN).
int angleBin(double dy, double dx)
{
    const double degrees = std::atan2(dy, dx) * (180.0 / std::numbers::pi);
    int v = truncToInt(degrees + 0.5);
    if (v >= 180) {
        v -= 180;
    }
    if (v < 0) {
        v += 180;
    }
    return (v >= 0 && v <= 179) ? v : -1;
}

// angleBin(dy, dx2 / 2) for small whole dy >= 0 and dx2: a table of the process, filled
// once on first use (about 17 000 arctangents, well under a millisecond), so that the
// fine fit calls atan2 only for pairs of rows beyond its reach.
class AngleBinTable
{
public:
    AngleBinTable()
    {
        for (int dy = 0; dy < kDyCount; ++dy) {
            for (int column = 0; column < kDx2Count; ++column) {
                table[dy][column] =
                    static_cast<std::int16_t>(angleBin(dy, (column - kDx2Count / 2) * 0.5));
            }
        }
    }

    static const AngleBinTable& instance()
    {
        static const AngleBinTable bins;
        return bins;
    }

    int bin(int dy, int dx2) const
    {
        const int column = dx2 + kDx2Count / 2;
        if (dy < 0 || dy >= kDyCount || column < 0 || column >= kDx2Count) {
            return angleBin(dy, dx2 * 0.5);
        }
        return table[dy][column];
    }

private:
    static constexpr int kDyCount = 256;
    static constexpr int kDx2Count = 65;
    std::int16_t table[kDyCount][kDx2Count];
};

// The first of the 181 bins that holds the largest count, as std::max_element finds it,
// in two passes: the largest count through 16 running maxima, which the compiler keeps in
// four vector registers rather than one chain of dependent maxima, then its first bin.
std::int32_t firstLargestBin(const std::int32_t* counts)
{
    constexpr int kLanes = 16;
    constexpr int kWhole = FrameRecord::kAngleBins / kLanes * kLanes;
    std::int32_t lanes[kLanes];
    for (int j = 0; j < kLanes; ++j) {
        lanes[j] = counts[j];
    }
    for (int bin = kLanes; bin < kWhole; bin += kLanes) {
        for (int j = 0; j < kLanes; ++j) {
            lanes[j] = counts[bin + j] > lanes[j] ? counts[bin + j] : lanes[j];
        }
    }
    std::int32_t largest = lanes[0];
    for (int j = 1; j < kLanes; ++j) {
        largest = lanes[j] > largest ? lanes[j] : largest;
    }
    for (int bin = kWhole; bin < FrameRecord::kAngleBins; ++bin) {
        largest = counts[bin] > largest ? counts[bin] : largest;
    }
    std::int32_t bin = 0;
    while (counts[bin] != largest) {
        ++bin;
    }
    return bin;
}

} // namespace

int FrameRecord::median3x3(int x, int y) const
{
    const int w = image.width;
    const int h = image.height;
    if (x < 1 || y < 1 || x > w - 2 || y > h - 2) {
        return imgProc.RefThreshold;
    }
    const std::uint8_t* c = image.pixels.get() + static_cast<std::ptrdiff_t>(y) * w + x;
    const std::uint8_t* u = c - w;
    const std::uint8_t* d = c + w;
    return median9(u[-1], u[0], u[1], c[-1], c[0], c[1], d[-1], d[0], d[1]);
}

bool FrameRecord::findLeftEdge(std::int32_t& x, std::int32_t y) const
{
    const LineMedians med(*this, LineMedians::Along::Row, y, x, imgProc.SearchEdgeLength);
    return searchLeading(med, x, imgProc.roi.left, imgProc.roi.right, imgProc.PupilThreshold,
                         imgProc.SearchEdgeLength);
}

bool FrameRecord::findRightEdge(std::int32_t& x, std::int32_t y) const
{
    const LineMedians med(*this, LineMedians::Along::Row, y, x, imgProc.SearchEdgeLength);
    return searchTrailing(med, x, imgProc.roi.left, imgProc.roi.right, imgProc.PupilThreshold,
                          imgProc.SearchEdgeLength);
}

bool FrameRecord::findTopEdge(std::int32_t x, std::int32_t& y) const
{
    const LineMedians med(*this, LineMedians::Along::Column, x, y, imgProc.SearchEdgeLength);
    return searchLeading(med, y, imgProc.roi.top, imgProc.roi.bottom, imgProc.PupilThreshold,
                         imgProc.SearchEdgeLength);
}

bool FrameRecord::findBottomEdge(std::int32_t x, std::int32_t& y) const
{
    const LineMedians med(*this, LineMedians::Along::Column, x, y, imgProc.SearchEdgeLength);
    return searchTrailing(med, y, imgProc.roi.top, imgProc.roi.bottom, imgProc.PupilThreshold,
                          imgProc.SearchEdgeLength);
}

bool FrameRecord::findPupilBlob()
{
    const std::int32_t width = image.width;
    const std::int32_t height = image.height;
    const tagRECT& roi = imgProc.roi;
    const std::int32_t left = roi.left <= 0 ? 1 : roi.left;
    const std::int32_t top = roi.top <= 0 ? 1 : roi.top;
    const std::int32_t right = roi.right < width ? roi.right : width - 1;
    const std::int32_t bottom = roi.bottom < height ? roi.bottom : height - 1;

    moments.clear();
    clearEllipse(pupil);
    coarseRegionFound = false;
    const std::int32_t cols = (right - left) / 3;
    const std::int32_t rows = (bottom - top) / 3;
    // A rectangle lying outside the image gives negative counts: no cell either.
    if (cols <= 0 || rows <= 0 || !image.pixels) {
        return false;
    }

    pupilLabels.reset(cols, rows);
    if (imgProc.IsSmallPupilSearch) {
        // The small-pupil search's grid is sized here, on every frame, so that its first
        // use in a run (a blink, say) allocates nothing on the capture thread.
        smallPupilLabels.reset((right - left) / 2, (bottom - top) / 2);
    }
    // The cell at (left + 3c, top + 3r) is dark when its 3 x 3 median is at most T, that
    // is when at least five of its nine pixels are. Every cell lies in
    // 1..width - 2 by 1..height - 2 (left, top >= 1; x < right <= width - 1), so the
    // median never takes its border value here. The nine-pixel counts come from
    // per-column counts over the three rows, which the compiler vectorises.
    const std::int32_t span = 3 * cols; // columns left - 1 .. left + 3 * cols - 2
    // Room for the small-pupil search's span too (at most right - left + 1).
    const std::int32_t spanRoom = right - left + 1;
    if (columnDarkCapacity < spanRoom) {
        columnDarkCounts = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(spanRoom));
        columnDarkCapacity = spanRoom;
    }
    std::uint8_t* counts = columnDarkCounts.get();
    const int threshold = imgProc.PupilThreshold;
    const std::uint8_t t8 = static_cast<std::uint8_t>(std::clamp(threshold, 0, 255));
    for (std::int32_t r = 0; r < rows; ++r) {
        pupilLabels.clearRow(r);
        if (threshold < 0) {
            continue;
        }
        const std::int32_t y = top + 3 * r;
        const std::uint8_t* p1 =
            image.pixels.get() + static_cast<std::ptrdiff_t>(y) * width + (left - 1);
        const std::uint8_t* p0 = p1 - width;
        const std::uint8_t* p2 = p1 + width;
        for (std::int32_t j = 0; j < span; ++j) {
            counts[j] = static_cast<std::uint8_t>((p0[j] <= t8) + (p1[j] <= t8) + (p2[j] <= t8));
        }
        for (std::int32_t c = 0; c < cols; ++c) {
            const std::uint8_t* q = counts + 3 * c;
            if (q[0] + q[1] + q[2] >= 5) {
                pupilLabels.mark(c, r);
            }
        }
    }

    if (pupilLabels.labelCount == 0) {
        return false;
    }
    std::int32_t best = 1;
    for (std::int32_t label = 2; label <= pupilLabels.labelCount; ++label) {
        if (pupilLabels.boxes[label].area > pupilLabels.boxes[best].area) {
            best = label;
        }
    }
    const BlobBox box = pupilLabels.boxes[best];
    if (box.area <= 31) {
        return false;
    }
    coarseRegionFound = true;

    for (std::int32_t j = box.top; j <= box.bottom; ++j) {
        const std::int32_t y = top + 3 * j;
        const std::int32_t* line = pupilLabels.grid.get() + static_cast<std::ptrdiff_t>(j) * cols;
        for (std::int32_t k = box.left; k <= box.right; ++k) {
            if (line[k] == best) {
                moments.add(left + 3 * k, y);
                break;
            }
        }
        // Stops before the leftmost column: a row whose only cell lies there gives one
        // point, a row with a single cell elsewhere gives it twice.
        for (std::int32_t k = box.right; k > box.left; --k) {
            if (line[k] == best) {
                moments.add(left + 3 * k, y);
                break;
            }
        }
    }

    moments.fit(pupil, width, height, 0);
    pupil.boxLeft = std::max(pupil.boxLeft - 3, left);
    pupil.boxTop = std::max(pupil.boxTop - 3, top);
    pupil.boxRight = pupil.boxRight + 3 >= right ? right - 1 : pupil.boxRight + 3;
    pupil.boxBottom = pupil.boxBottom + 3 >= bottom ? bottom - 1 : pupil.boxBottom + 3;

    if (pupil.extentX > 0.0 && pupil.extentX < width && pupil.extentY > 0.0 &&
        pupil.extentY < height) {
        return true;
    }
    moments.clear();
    clearEllipse(pupil);
    return false;
}

bool FrameRecord::fitPupil()
{
    const std::int32_t width = image.width;
    const std::int32_t height = image.height;
    const int threshold = imgProc.PupilThreshold;
    const int permissiveAngle = imgProc.PermissiveAngle;
    const int permissiveLength = imgProc.PermissiveLength;
    const tagRECT roi = imgProc.roi;

    const auto fail = [this] {
        moments.clear();
        clearEllipse(pupil);
        return false;
    };

    // 1. Work areas.
    edges.prepare(width, height);
    std::int32_t globalHistogram[181] = {};
    if (!image.pixels) {
        return fail();
    }

    // 2. Row scan: left and right edge on every row the ellipse spans.
    const std::int32_t rowLimit = std::min(height, edges.rowCapacity);
    for (std::int32_t y = pupil.boxTop; y <= pupil.boxBottom && edges.rowCount < rowLimit; ++y) {
        std::int32_t xl = 0;
        std::int32_t xr = 0;
        if (!cutRow(y, xl, xr) || !findLeftEdge(xl, y) || !findRightEdge(xr, y)) {
            continue;
        }
        EdgeRow& row = edges.rows[edges.rowCount++];
        row.leftX = xl;
        row.rightX = xr;
        row.leftY = row.rightY = y;
        row.midX = (static_cast<double>(xl) + static_cast<double>(xr)) / 2.0;
        row.midY = y;
    }
    const std::int32_t rowCount = edges.rowCount;
    if (pupil.boxTop > pupil.boxBottom || rowCount <= 5) {
        return fail();
    }
    EdgeRow* rows = edges.rows.get();

    // 3. The midpoints of an ellipse's rows lie on a diameter: histogram the direction
    // of every pair of midpoints, per row and overall. The bin depends only on the row
    // distance and twice the midpoint distance, both whole numbers, so bins come from a
    // table instead of calling atan2 for each of the quadratic number of pairs. Same bins,
    // bit for bit.
    if (angleHistogramRows < rowCount) {
        // Sized for every image row at once, so this happens once per image size.
        const std::int32_t needed = std::max(rowCount, image.height);
        angleHistograms =
            std::make_unique<std::int32_t[]>(static_cast<std::size_t>(needed) * kAngleBins);
        angleHistogramRows = needed;
    }
    std::int32_t* const histograms = angleHistograms.get();
    std::fill_n(histograms, static_cast<std::size_t>(rowCount) * kAngleBins, 0);
    const AngleBinTable& binTable = AngleBinTable::instance();
    for (std::int32_t k = 0; k < rowCount; ++k) {
        for (std::int32_t m = k + 1; m < rowCount; ++m) {
            const int v =
                binTable.bin(rows[m].leftY - rows[k].leftY,
                             (rows[m].leftX + rows[m].rightX) - (rows[k].leftX + rows[k].rightX));
            if (v >= 0) {
                ++histograms[k * kAngleBins + v];
                ++histograms[m * kAngleBins + v];
                ++globalHistogram[v];
            }
        }
    }
    // 4. Each row's most frequent direction, the lowest bin on ties.
    for (std::int32_t k = 0; k < rowCount; ++k) {
        rows[k].modeAngle = firstLargestBin(histograms + k * kAngleBins);
    }
    // 5. Dominant direction: weighted mean of the bins within 90 % of the peak.
    const std::int32_t peak = *std::max_element(globalHistogram, globalHistogram + 181);
    const std::int32_t floorCount = 9 * peak / 10;
    double weighted = 0.0;
    double total = 0.0;
    for (int bin = 0; bin < 181; ++bin) {
        if (globalHistogram[bin] > floorCount) {
            weighted += static_cast<double>(bin) * globalHistogram[bin];
            total += globalHistogram[bin];
        }
    }
    const double dominant = total > 0.0 ? weighted / total : 0.0;
    const auto angleOk = [&](const EdgeRow& row) {
        return std::fabs(row.modeAngle - dominant) <= permissiveAngle;
    };

    // 6. First fit on the rows that follow the dominant direction.
    moments.clear();
    clearEllipse(pupil);
    for (std::int32_t k = 0; k < rowCount; ++k) {
        if (angleOk(rows[k])) {
            moments.add(rows[k].leftX, rows[k].leftY);
            moments.add(rows[k].rightX, rows[k].rightY);
        }
    }
    moments.fit(pupil, width, height, 0);

    // 7. Outliers against the first fit, whatever the row's direction.
    std::int32_t rejections = 0;
    for (std::int32_t k = 0; k < rowCount; ++k) {
        EdgeRow& row = rows[k];
        std::int32_t xl = 0;
        std::int32_t xr = 0;
        if (!cutRow(row.leftY, xl, xr)) {
            continue;
        }
        if (std::abs(row.leftX - xl) > permissiveLength) {
            row.leftRejected = 1;
            ++rejections;
        }
        if (std::abs(row.rightX - xr) > permissiveLength) {
            row.rightRejected = 1;
            ++rejections;
        }
    }

    // 8. Second fit on the rows that pass both tests; note the top and bottom rows.
    moments.clear();
    clearEllipse(pupil);
    const EdgeRow* topRow = nullptr;
    const EdgeRow* bottomRow = nullptr;
    for (std::int32_t k = 0; k < rowCount; ++k) {
        EdgeRow& row = rows[k];
        if (angleOk(row) && row.leftRejected == 0 && row.rightRejected == 0) {
            moments.add(row.leftX, row.leftY);
            moments.add(row.rightX, row.rightY);
            if (topRow == nullptr || row.leftY < topRow->leftY) {
                topRow = &row;
            }
            if (bottomRow == nullptr || row.leftY > bottomRow->leftY) {
                bottomRow = &row;
            }
        } else {
            row.leftRejected = 1;
            row.rightRejected = 1;
        }
    }
    moments.fit(pupil, width, height, 0);

    // 9. Quality gate (a failed fit above has zero coverages and fails here).
    if (pupil.edgeCoverage < 10.0 || pupil.verticalCoverage > 130.0 ||
        pupil.verticalCoverage < 10.0 || rejections * 100 / (2 * rowCount) > 50) {
        return fail();
    }
    // The gate passed, so some row qualified and both rows exist.
    const std::int32_t topLeftX = topRow->leftX;
    const std::int32_t topRightX = topRow->rightX;
    const std::int32_t bottomLeftX = bottomRow->leftX;
    const std::int32_t bottomRightX = bottomRow->rightX;

    // Points beyond pointSlots still join the fit but are not stored: top and bottom
    // arcs together can seek more columns than the image is wide.
    const std::int32_t pointLimit = std::min(edges.pointSlots, edges.pointCapacity);
    const auto storePoint = [&](std::int32_t x, std::int32_t y) {
        moments.add(x, y);
        if (edges.pointCount < pointLimit) {
            edges.points[edges.pointCount++] = EdgePoint{x, y, 1};
        }
    };
    std::int32_t sought = 0;

    // 10. Top arc, column by column against the ellipse of step 8. The refits of steps
    // 10 to 12 may fail (singular or non-elliptic); the frame then has no pupil rather
    // than carrying on with a zero ellipse.
    if (imgProc.IsTopAcquisition && topLeftX != topRightX) {
        sought = topRightX - topLeftX - 1;
        for (std::int32_t x = topLeftX + 1; x < topRightX; ++x) {
            std::int32_t upper = 0;
            std::int32_t lower = 0;
            if (!cutColumn(x, upper, lower) || upper < roi.top || upper >= roi.bottom) {
                continue;
            }
            std::int32_t y = upper;
            if (findTopEdge(x, y) && std::abs(upper - y) <= permissiveLength) {
                storePoint(x, y);
            }
        }
        if (moments.fit(pupil, width, height, sought) == 0) {
            return fail();
        }
    }

    // 11. Bottom arc, against the ellipse as it now stands.
    if (imgProc.IsBottomAcquisition && bottomLeftX != bottomRightX) {
        sought += bottomRightX - bottomLeftX - 1;
        for (std::int32_t x = bottomLeftX + 1; x < bottomRightX; ++x) {
            std::int32_t upper = 0;
            std::int32_t lower = 0;
            if (!cutColumn(x, upper, lower) || lower < roi.top || lower >= roi.bottom) {
                continue;
            }
            std::int32_t y = lower;
            if (findBottomEdge(x, y) && std::abs(lower - y) <= permissiveLength) {
                storePoint(x, y);
            }
        }
        if (moments.fit(pupil, width, height, sought) == 0) {
            return fail();
        }
    }

    // 12. Gleaning: rejected points that lie on the refined ellipse come back.
    if (imgProc.IsGleaningAcquisition) {
        for (std::int32_t k = 0; k < rowCount; ++k) {
            EdgeRow& row = rows[k];
            std::int32_t xl = 0;
            std::int32_t xr = 0;
            if (!cutRow(row.leftY, xl, xr)) {
                continue;
            }
            if (std::abs(row.leftX - xl) < permissiveLength && row.leftRejected != 0) {
                row.leftRejected = 0;
                moments.add(row.leftX, row.leftY);
            }
            if (std::abs(row.rightX - xr) < permissiveLength && row.rightRejected != 0) {
                row.rightRejected = 0;
                moments.add(row.rightX, row.rightY);
            }
        }
        if (moments.fit(pupil, width, height, sought) == 0) {
            return fail();
        }
    }

    // 13. Dark pixels inside the final ellipse on the measured rows (raw values; a span
    // reaching past the image, possible with a rectangle larger than it, is clipped).
    std::int64_t dark = 0;
    for (std::int32_t k = 0; k < rowCount; ++k) {
        const std::int32_t y = rows[k].leftY;
        std::int32_t xl = 0;
        std::int32_t xr = 0;
        if (!cutRow(y, xl, xr) || xl > xr || y < 0 || y >= height) {
            continue;
        }
        const std::int32_t from = std::max(xl, 0);
        const std::int32_t to = std::min(xr, width - 1);
        const std::uint8_t* line = image.pixels.get() + static_cast<std::ptrdiff_t>(y) * width;
        for (std::int32_t x = from; x <= to; ++x) {
            dark += line[x] <= threshold ? 1 : 0;
        }
    }
    pupil.darkPixelCount = static_cast<double>(dark);

    // 14. Open ratio: dark area over ellipse area.
    const double area = std::numbers::pi * pupil.majorAxis * pupil.minorAxis;
    eyeOpenRatio = area != 0.0 ? pupil.darkPixelCount / area * 100.0 : 0.0;
    return true;
}

} // namespace ocu
