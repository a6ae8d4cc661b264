// SPDX-License-Identifier: GPL-3.0-or-later
// The detector against a plain, unoptimised rendering of the same steps: direct 3 x 3
// medians, one arctangent per pair of rows, a fully cleared grid every pass. The fast
// paths of the detector (median caches, per-column dark counts, memoised angle bins,
// skipped rows) must give the same results bit for bit.
#include "imaging/detection_paths.h"
#include "imaging/frame_record.h"
#include "platform/camera_sdk/simulated_eye.h"
#include "tests/support/synthetic_images.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <random>
#include <vector>

namespace ocu {
namespace {

// Reference detector run beside the real one. Call findBlob() and then fit(), or set pupil from an
// earlier frame and call fit() alone; findReflection() comes last because it needs a centre. It
// keeps a reference to the record, so the record must outlive it, and it reads image and settings
// at the time of each call. ConicMoments and BlobLabeller come from the program's headers, so
// their arithmetic is not written out a second time here.
struct Plain
{
    explicit Plain(const FrameRecord& record) : rec(record) {}

    const FrameRecord& rec; // image and settings only
    PupilEllipse pupil;
    double eyeOpenRatio = 0.0;
    // Running sums for the ellipse fit. Points are added in several steps of fit() and the ellipse
    // is solved again after each, so clearing at the wrong moment would drop the points gathered
    // so far.
    ConicMoments moments;
    std::vector<EdgeRow> rows;
    std::vector<EdgePoint> points;
    ReflectionSpot reflection;

    int width() const { return rec.image.width; }
    int height() const { return rec.image.height; }
    int px(int x, int y) const
    {
        return rec.image.pixels[static_cast<std::size_t>(y) * width() + x];
    }

    // Middle of the nine sorted values around (x, y). The outermost pixels lack a full
    // neighbourhood and give RefThreshold instead. With the settings drawn for the simulated
    // frames (200 or more against a PupilThreshold below 45) the border therefore reads as bright,
    // never as pupil.
    int median(int x, int y) const
    {
        if (x < 1 || y < 1 || x > width() - 2 || y > height() - 2) {
            return rec.imgProc.RefThreshold;
        }
        int v[9];
        int n = 0;
        for (int dy = -1; dy <= 1; ++dy) {
            for (int dx = -1; dx <= 1; ++dx) {
                v[n++] = px(x + dx, y + dy);
            }
        }
        std::sort(v, v + 9);
        return v[4];
    }

    // Puts y into the conic, whose x * x coefficient is 1, and solves the quadratic for x. For a
    // circle of radius 18 at (50, 45), row 45 gives a = -100 and d = 1296, so the cuts are 32 and
    // 68. Both must lie in the rectangle, right side excluded; otherwise the row counts as not cut
    // and l and r are 0.
    bool cutRow(double y, int& l, int& r) const
    {
        const PupilEllipse& e = pupil;
        const double a = y * e.coefXY + e.coefX;
        const double d = a * a - 4.0 * (e.coefYY * y * y + e.coefY * y + e.coef1);
        l = r = 0;
        if (d < 0.0) {
            return false;
        }
        l = static_cast<int>((-a - std::sqrt(d)) * 0.5 + 0.5);
        r = static_cast<int>((std::sqrt(d) - a) * 0.5 + 0.5);
        const tagRECT& roi = rec.imgProc.roi;
        if (l >= roi.left && l < roi.right && r >= roi.left && r < roi.right) {
            return true;
        }
        l = r = 0;
        return false;
    }

    // The same for a column, solved for y. The square term is coefYY here, which must not be 0,
    // and a negative one would swap the roots, hence the min and max. Unlike cutRow() it does not
    // check the rectangle, so callers do, and it leaves upper and lower untouched when there is no
    // cut.
    bool cutColumn(int x, int& upper, int& lower) const
    {
        const PupilEllipse& e = pupil;
        const double b = x * e.coefXY + e.coefY;
        const double c = static_cast<double>(x) * x + x * e.coefX + e.coef1;
        const double d = b * b - 4.0 * e.coefYY * c;
        if (d < 0.0) {
            return false;
        }
        const int y1 = static_cast<int>((-b - std::sqrt(d)) / (2.0 * e.coefYY) + 0.5);
        const int y2 = static_cast<int>((std::sqrt(d) - b) / (2.0 * e.coefYY) + 0.5);
        upper = std::min(y1, y2);
        lower = std::max(y1, y2);
        return true;
    }

    // Along a line: m(p) is the median at position p.
    template <class M> bool leading(M m, int& x, int lo, int hi) const
    {
        // First find i, the first dark position next to a bright one. A bright start looks right
        // for up to len - 1 positions, a dark start looks left for up to len. The uneven reach is
        // part of the result and must match the detector.
        const int t = rec.imgProc.PupilThreshold;
        const int len = rec.imgProc.SearchEdgeLength;
        int i = -1;
        if (m(x) > t) {
            for (int p = x + 1; p < std::min(x + len, hi); ++p) {
                if (m(p) <= t) {
                    i = p;
                    break;
                }
            }
        } else {
            for (int p = x - 1; p >= std::max(lo, x - len); --p) {
                if (m(p) > t) {
                    i = p + 1;
                    break;
                }
            }
        }
        if (i < 0) {
            return false;
        }
        // Start up to 5 positions inside the pupil and walk outwards. When the walk would pass lo,
        // the start moves to lo + len, so the last position read is lo + 1.
        const int e = std::min(i + 5, hi);
        const int g = e - len >= lo ? e : lo + len;
        int prev = m(g);
        int best = 0;
        int result = 0;
        for (int k = 1; k <= len - 1; ++k) {
            const int v = m(g - k);
            // The edge is the steepest rise between neighbours, and the strict comparison keeps
            // the innermost of equal rises. Brighter values than t + 39 are not accepted as the
            // outer side. With t = 35, len = 12, values of 20 from position 40 on and 60 below it,
            // i is 40, the walk starts at 45, and k = 6 sees 20 rise to 60 at 39, so the edge is
            // 40, the last dark position.
            if (v - prev > best && v < t + 40) {
                best = v - prev;
                result = g - k + 1;
            }
            prev = v;
        }
        x = result;
        return true;
    }

    // Mirror image of leading() for the right or lower edge: i is the last dark position and the
    // walk goes towards higher positions. Here it is the bright start that may look len positions
    // and the dark start len - 1, since leftward looks include their limit and rightward ones do
    // not.
    template <class M> bool trailing(M m, int& x, int lo, int hi) const
    {
        const int t = rec.imgProc.PupilThreshold;
        const int len = rec.imgProc.SearchEdgeLength;
        int i = -1;
        if (m(x) > t) {
            for (int p = x - 1; p >= std::max(lo, x - len); --p) {
                if (m(p) <= t) {
                    i = p;
                    break;
                }
            }
        } else {
            for (int p = x + 1; p < std::min(x + len, hi); ++p) {
                if (m(p) > t) {
                    i = p - 1;
                    break;
                }
            }
        }
        if (i < 0) {
            return false;
        }
        const int e = std::max(i - 5, lo);
        // Near hi the start moves back to hi - len, so the walk ends at hi - 1, the last position
        // inside the rectangle.
        const int g = e + len <= hi ? e : hi - len;
        int prev = m(g);
        int best = 0;
        int result = 0;
        for (int k = 1; k <= len - 1; ++k) {
            const int v = m(g + k);
            if (v - prev > best && v < t + 40) {
                best = v - prev;
                result = g + k - 1;
            }
            prev = v;
        }
        x = result;
        return true;
    }

    // Coarse search: take one median every 3 pixels, label the dark samples, and fit an ellipse to
    // the outline of the largest blob. On success pupil holds the ellipse and the box of rows that
    // fit() scans; on failure both pupil and moments are cleared.
    bool findBlob()
    {
        const tagRECT& roi = rec.imgProc.roi;
        // The sampled area keeps one pixel away from the image border so that each median has its
        // neighbours. Right and bottom are exclusive: a 120-pixel-wide image with a rectangle from
        // 1 to 119 gives 118 / 3 = 39 columns.
        const int left = roi.left <= 0 ? 1 : roi.left;
        const int top = roi.top <= 0 ? 1 : roi.top;
        const int right = roi.right < width() ? roi.right : width() - 1;
        const int bottom = roi.bottom < height() ? roi.bottom : height() - 1;
        moments.clear();
        clearEllipse(pupil);
        const int cols = (right - left) / 3;
        const int nrows = (bottom - top) / 3;
        if (cols <= 0 || nrows <= 0) {
            return false;
        }
        BlobLabeller labels;
        labels.reset(cols, nrows);
        for (int r = 0; r < nrows; ++r) {
            for (int c = 0; c < cols; ++c) {
                const int x = left + 3 * c;
                const int y = top + 3 * r;
                if (x < right && y < bottom && median(x, y) <= rec.imgProc.PupilThreshold) {
                    labels.mark(c, r);
                } else {
                    // Each cell is either handed to mark() or set to 0, so the outline scan below
                    // does not depend on what reset() leaves in the grid.
                    labels.grid[c + r * cols] = 0;
                }
            }
        }
        if (labels.labelCount == 0) {
            return false;
        }
        // Labels start at 1, since 0 means unmarked. On equal areas the lower label wins, and the
        // detector must break ties the same way.
        int best = 1;
        for (int l = 2; l <= labels.labelCount; ++l) {
            if (labels.boxes[l].area > labels.boxes[best].area) {
                best = l;
            }
        }
        const BlobBox box = labels.boxes[best];
        // The area is measured on the coarse grid, where a cell stands for 3 x 3 pixels, so this
        // limit is tied to the sampling step.
        if (box.area <= 31) {
            return false;
        }
        for (int j = box.top; j <= box.bottom; ++j) {
            for (int k = box.left; k <= box.right; ++k) {
                if (labels.grid[k + j * cols] == best) {
                    moments.add(left + 3 * k, top + 3 * j);
                    break;
                }
            }
            // Stopping before box.left matters for rows with a single cell: in the leftmost column
            // it is added once, anywhere else it is added by both scans. The duplicate changes the
            // sums, so it has to be reproduced.
            for (int k = box.right; k > box.left; --k) {
                if (labels.grid[k + j * cols] == best) {
                    moments.add(left + 3 * k, top + 3 * j);
                    break;
                }
            }
        }
        moments.fit(pupil, width(), height(), 0);
        // Samples lie 3 pixels apart, so the true outline can reach past the outermost one. The
        // box grows by one step on each side but stays inside the sampled area: with bottom = 66,
        // a boxBottom of 64 becomes 65, not 67.
        pupil.boxLeft = std::max(pupil.boxLeft - 3, left);
        pupil.boxTop = std::max(pupil.boxTop - 3, top);
        pupil.boxRight = pupil.boxRight + 3 >= right ? right - 1 : pupil.boxRight + 3;
        pupil.boxBottom = pupil.boxBottom + 3 >= bottom ? bottom - 1 : pupil.boxBottom + 3;
        // The extents must be positive and smaller than the image. Written this way round, a NaN
        // extent fails as well and ends in the clearing below.
        if (pupil.extentX > 0 && pupil.extentX < width() && pupil.extentY > 0 &&
            pupil.extentY < height()) {
            return true;
        }
        moments.clear();
        clearEllipse(pupil);
        return false;
    }

    // Refines the ellipse in pupil, which must already hold coefficients and a box. It measures
    // both edges on each row, drops rows whose midpoints or edges disagree with the rest, adds
    // edges measured along columns at the top and bottom, and may take back rejected edges. Each
    // new fit replaces pupil, so later cuts use the improved ellipse.
    bool fit()
    {
        const ImgProc_Parameter& p = rec.imgProc;
        // Rows and points are left as they are: compare() still checks the number of rows after a
        // failed tracking fit.
        const auto fail = [&] {
            moments.clear();
            clearEllipse(pupil);
            return false;
        };
        rows.clear();
        points.clear();
        int global[181] = {};
        for (int y = pupil.boxTop; y <= pupil.boxBottom && static_cast<int>(rows.size()) < height();
             ++y) {
            int xl = 0;
            int xr = 0;
            if (!cutRow(y, xl, xr)) {
                continue;
            }
            const auto along = [&](int q) { return median(q, y); };
            // A row is kept only when both edges are found, because its midpoint needs both.
            if (!leading(along, xl, p.roi.left, p.roi.right) ||
                !trailing(along, xr, p.roi.left, p.roi.right)) {
                continue;
            }
            EdgeRow row;
            row.leftX = xl;
            row.rightX = xr;
            row.leftY = row.rightY = y;
            // Dividing by 2.0 keeps half pixels: edges 32 and 69 give 50.5. A whole-number
            // midpoint would shift the angles computed below.
            row.midX = (xl + xr) / 2.0;
            row.midY = y;
            rows.push_back(row);
        }
        // Fewer than six rows are too few for the angle vote, so the fit gives up here.
        const int n = static_cast<int>(rows.size());
        if (pupil.boxTop > pupil.boxBottom || n <= 5) {
            return fail();
        }
        // Midpoints of parallel chords of an ellipse lie on one straight line. Every pair of rows
        // therefore votes for the direction between its midpoints, and rows disturbed by a lid or
        // a reflection show up through votes that differ. One histogram is kept per row and one
        // for all pairs.
        std::vector<std::vector<int>> hist(static_cast<std::size_t>(n), std::vector<int>(181, 0));
        for (int k = 0; k < n; ++k) {
            for (int m = k + 1; m < n; ++m) {
                const double a =
                    std::atan2(rows[m].midY - rows[k].midY, rows[m].midX - rows[k].midX) * 180.0 /
                    std::numbers::pi;
                // Rounds to whole degrees and folds 180 onto 0, as a line has no sign. Midpoints
                // (50, 45) and (50.5, 46) give 63.4 and vote for bin 63; 179.7 rounds to 180 and
                // votes for bin 0.
                int v = static_cast<int>(a + 0.5);
                if (v >= 180) {
                    v -= 180;
                }
                if (v < 0) {
                    v += 180;
                }
                if (v >= 0 && v <= 179) {
                    ++hist[k][v];
                    ++hist[m][v];
                    ++global[v];
                }
            }
        }
        for (int k = 0; k < n; ++k) {
            int best = 0;
            for (int b = 1; b < 181; ++b) {
                // The strict comparison gives the smallest angle when several bins share the
                // highest count.
                if (hist[k][b] > hist[k][best]) {
                    best = b;
                }
            }
            rows[k].modeAngle = best;
        }
        int peak = 0;
        for (int b = 0; b < 181; ++b) {
            peak = std::max(peak, global[b]);
        }
        double sum = 0.0;
        double count = 0.0;
        for (int b = 0; b < 181; ++b) {
            // Averages the bins close to the peak, weighted by their votes. The limit is a whole
            // number: a peak of 25 gives 22, so bins with 23 or more count. Six or more rows
            // guarantee some votes and the peak bin always passes, so count is never 0.
            if (global[b] > 9 * peak / 10) {
                sum += b * static_cast<double>(global[b]);
                count += global[b];
            }
        }
        const double w = sum / count;
        const auto angleOk = [&](const EdgeRow& r) {
            return std::fabs(r.modeAngle - w) <= p.PermissiveAngle;
        };
        moments.clear();
        clearEllipse(pupil);
        // The first refit uses only rows whose own direction lies within PermissiveAngle of the
        // common one. The resulting ellipse is the yardstick for the edge test that follows.
        for (const EdgeRow& r : rows) {
            if (angleOk(r)) {
                moments.add(r.leftX, r.leftY);
                moments.add(r.rightX, r.rightY);
            }
        }
        moments.fit(pupil, width(), height(), 0);
        // Counts edges, not rows, so the most it can reach is 2 * n.
        int rejected = 0;
        for (EdgeRow& r : rows) {
            int xl = 0;
            int xr = 0;
            if (cutRow(r.leftY, xl, xr)) {
                // A distance of exactly PermissiveLength is still accepted. Rows the ellipse does
                // not cut are neither flagged nor counted here.
                if (std::abs(r.leftX - xl) > p.PermissiveLength) {
                    r.leftRejected = 1;
                    ++rejected;
                }
                if (std::abs(r.rightX - xr) > p.PermissiveLength) {
                    r.rightRejected = 1;
                    ++rejected;
                }
            }
        }
        moments.clear();
        clearEllipse(pupil);
        int topL = height();
        int topR = height();
        int botL = 0;
        int botR = 0;
        int topY = 0;
        int botY = 0;
        bool any = false;
        for (EdgeRow& r : rows) {
            // A row needs a matching direction and two good edges to enter the second refit.
            // Otherwise both of its edges are flagged, even if only one was off, so that the later
            // step can judge them one by one.
            if (angleOk(r) && r.leftRejected == 0 && r.rightRejected == 0) {
                moments.add(r.leftX, r.leftY);
                moments.add(r.rightX, r.rightY);
                // The first accepted row sets both the top and the bottom. Without that test the
                // starting value 0 of topY would never be replaced by a lower row.
                if (!any || r.leftY < topY) {
                    topY = r.leftY;
                    topL = r.leftX;
                    topR = r.rightX;
                }
                if (!any || r.leftY > botY) {
                    botY = r.leftY;
                    botL = r.leftX;
                    botR = r.rightX;
                }
                any = true;
            } else {
                r.leftRejected = r.rightRejected = 1;
            }
        }
        moments.fit(pupil, width(), height(), 0);
        // The share of rejected edges is a whole percentage of 2 * n: with 10 rows, 10 rejected
        // edges give 50 and pass, 11 give 55 and fail.
        if (pupil.edgeCoverage < 10 || pupil.verticalCoverage > 130 ||
            pupil.verticalCoverage < 10 || rejected * 100 / (2 * n) > 50) {
            return fail();
        }
        // Number of columns offered to the column scans, whether or not they yield a point;
        // moments.fit() receives it as its last argument. A top row from 40 to 60 offers columns
        // 41 to 59, so s is 19.
        int s = 0;
        const auto keep = [&](int x, int y) {
            moments.add(x, y);
            // Only the list stops at width() entries. The moments take every point, so the fit is
            // not affected by the limit.
            if (static_cast<int>(points.size()) < width()) {
                points.push_back(EdgePoint{x, y, 1});
            }
        };
        // Rows meet the upper outline at a shallow angle, so the part between the edges of the
        // highest accepted row is measured down the columns instead. The points join those already
        // in moments, and the ellipse is solved again only after the loop, so all columns are
        // judged against the same one.
        if (p.IsTopAcquisition && topL != topR) {
            s = topR - topL - 1;
            for (int x = topL + 1; x < topR; ++x) {
                int up = 0;
                int low = 0;
                if (cutColumn(x, up, low) && p.roi.top <= up && up < p.roi.bottom) {
                    int y = up;
                    const auto along = [&](int q) { return median(x, q); };
                    if (leading(along, y, p.roi.top, p.roi.bottom) &&
                        std::abs(up - y) <= p.PermissiveLength) {
                        keep(x, y);
                    }
                }
            }
            if (moments.fit(pupil, width(), height(), s) == 0) {
                return fail();
            }
        }
        // Same as the top, using trailing() for the lower edge. The cuts now come from the ellipse
        // that already includes the top points, and s grows instead of starting again.
        if (p.IsBottomAcquisition && botL != botR) {
            s += botR - botL - 1;
            for (int x = botL + 1; x < botR; ++x) {
                int up = 0;
                int low = 0;
                if (cutColumn(x, up, low) && p.roi.top <= low && low < p.roi.bottom) {
                    int y = low;
                    const auto along = [&](int q) { return median(x, q); };
                    if (trailing(along, y, p.roi.top, p.roi.bottom) &&
                        std::abs(low - y) <= p.PermissiveLength) {
                        keep(x, y);
                    }
                }
            }
            if (moments.fit(pupil, width(), height(), s) == 0) {
                return fail();
            }
        }
        if (p.IsGleaningAcquisition) {
            for (EdgeRow& r : rows) {
                int xl = 0;
                int xr = 0;
                if (!cutRow(r.leftY, xl, xr)) {
                    continue;
                }
                // Takes back single edges that lie near the latest ellipse. Only flagged edges
                // qualify, so none enters the moments twice. The comparison is strict here: an
                // edge exactly PermissiveLength away was not rejected for distance above, yet a
                // flagged one at that distance is not taken back.
                if (std::abs(r.leftX - xl) < p.PermissiveLength && r.leftRejected) {
                    r.leftRejected = 0;
                    moments.add(r.leftX, r.leftY);
                }
                if (std::abs(r.rightX - xr) < p.PermissiveLength && r.rightRejected) {
                    r.rightRejected = 0;
                    moments.add(r.rightX, r.rightY);
                }
            }
            if (moments.fit(pupil, width(), height(), s) == 0) {
                return fail();
            }
        }
        double dark = 0.0;
        // Counts dark raw pixels, not medians, between the cuts of the final ellipse. It covers
        // all measured rows, rejected ones included; rows where no edge pair was found add
        // nothing.
        for (const EdgeRow& r : rows) {
            int xl = 0;
            int xr = 0;
            if (cutRow(r.leftY, xl, xr) && xl <= xr) {
                // A rectangle larger than the image can put a cut outside it.
                for (int x = std::max(xl, 0); x <= std::min(xr, width() - 1); ++x) {
                    dark += px(x, r.leftY) <= p.PupilThreshold ? 1 : 0;
                }
            }
        }
        pupil.darkPixelCount = dark;
        const double area = std::numbers::pi * pupil.majorAxis * pupil.minorAxis;
        // Percentage of the ellipse area that is dark, or 0 for an empty ellipse. compare() tests
        // it for exact equality, so the order of the operations matters.
        eyeOpenRatio = area == 0.0 ? 0.0 : dark / area * 100.0;
        return true;
    }

    // Finds the bright spot nearest to (refX, refY) inside rect and measures its weighted centre.
    // The result is reset first, so every failure leaves an empty reflection behind.
    bool findReflection(int refX, int refY, const tagRECT& rect)
    {
        reflection = ReflectionSpot{};
        const int w = width();
        const int h = height();
        const int rt = rec.imgProc.RefThreshold;
        const int left = rect.left <= 1 ? 1 : rect.left;
        const int top = rect.top <= 1 ? 1 : rect.top;
        // The limits differ from those in findBlob(): in a 160-pixel-wide image a right side of
        // 159 is kept, but one of 200 becomes 158, not 159.
        const int right = rect.right < w ? rect.right : w - 2;
        const int bottom = rect.bottom < h ? rect.bottom : h - 2;
        const int cols = right - left;
        const int nrows = bottom - top;
        if (cols <= 0 || nrows <= 0) {
            return false;
        }
        // Border pixels read as 0 here, so they are never bright, whereas median() gives
        // RefThreshold for them.
        const auto raw = [&](int x, int y) {
            return x < 1 || y < 1 || x > w - 2 || y > h - 2 ? 0 : px(x, y);
        };
        BlobLabeller labels;
        labels.reset(cols, nrows);
        for (int r = 0; r < nrows; ++r) {
            for (int c = 0; c < cols; ++c) {
                const int x = left + c;
                const int y = top + r;
                if (x < right && y < bottom && raw(x, y) >= rt) {
                    labels.mark(c, r);
                } else {
                    labels.grid[c + r * cols] = 0;
                }
            }
        }
        if (labels.labelCount == 0) {
            return false;
        }
        int chosen = 0;
        int nearest = 0;
        for (int l = 1; l <= labels.labelCount; ++l) {
            const BlobBox& b = labels.boxes[l];
            // Small spots are skipped before distances are compared, so a speck next to the
            // reference point cannot win over a larger spot further away.
            if (b.area < 6) {
                continue;
            }
            // Distance is the sum of the horizontal and vertical steps to the middle of the spot's
            // box, with halves dropped: a box from 1 to 4 has its middle at 2. At equal distance
            // the lower label stays.
            const int d = std::abs(refX - (left + (b.left + b.right) / 2)) +
                          std::abs(refY - (top + (b.top + b.bottom) / 2));
            if (chosen == 0 || d < nearest) {
                chosen = l;
                nearest = d;
            }
        }
        if (chosen == 0) {
            return false;
        }
        const BlobBox b = labels.boxes[chosen];
        // The measuring window reaches 4 pixels beyond the box, limited to the usable image. Its
        // far sides are exclusive, so the margin there is 3: a spot in columns 59 to 61 is
        // measured from 55 to 64.
        const int x0 = std::max(left + b.left - 4, 1);
        const int x1 = left + b.right + 4 < w - 1 ? left + b.right + 4 : w - 2;
        const int y0 = std::max(top + b.top - 4, 1);
        const int y1 = top + b.bottom + 4 < h - 1 ? top + b.bottom + 4 : h - 2;
        // The limit is 80 percent of RefThreshold, as a 3 x 3 mean at the rim of a spot mixes in
        // darker neighbours. It is a whole number: 205 gives 164.
        const int t = 8 * rt / 10;
        double sv = 0.0;
        double svx = 0.0;
        double svy = 0.0;
        // Reversed starting values, so the first counted pixel replaces all four.
        int minX = w;
        int minY = h;
        int maxX = 0;
        int maxY = 0;
        for (int y = y0; y < y1; ++y) {
            for (int x = x0; x < x1; ++x) {
                // A mean only inside the usable image; 0 outside it.
                int v = 0;
                if (x >= 1 && y >= 1 && x <= w - 2 && y <= h - 2) {
                    int sum = 0;
                    for (int dy = -1; dy <= 1; ++dy) {
                        for (int dx = -1; dx <= 1; ++dx) {
                            sum += px(x + dx, y + dy);
                        }
                    }
                    v = sum / 9;
                }
                if (v > t) {
                    sv += v;
                    svx += static_cast<double>(v) * x;
                    svy += static_cast<double>(v) * y;
                    minX = std::min(minX, x);
                    maxX = std::max(maxX, x);
                    minY = std::min(minY, y);
                    maxY = std::max(maxY, y);
                }
            }
        }
        // No mean exceeded the limit, which also means there is nothing to divide by.
        if (sv == 0.0) {
            return false;
        }
        reflection.centerX = svx / sv;
        reflection.centerY = svy / sv;
        reflection.left = minX;
        reflection.top = minY;
        reflection.right = maxX;
        reflection.bottom = maxY;
        // Difference of the outermost positions, not a pixel count: columns 59 to 61 give a width
        // of 2.
        reflection.width = maxX - minX;
        reflection.height = maxY - minY;
        return true;
    }
};

// Compares the raw bytes, so even 0.0 against -0.0 is a difference, while NaN values with the same
// bits are equal. The message shows only a few fields; if these look alike, the difference is in
// another one.
void expectSameEllipse(const PupilEllipse& a, const PupilEllipse& b)
{
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0)
        << "centre " << a.centerX << "," << a.centerY << " vs " << b.centerX << "," << b.centerY
        << "; extentX " << a.extentX << " vs " << b.extentX << "; dark " << a.darkPixelCount
        << " vs " << b.darkPixelCount;
}

// Runs both on rec's image and settings, from the same starting ellipse (or the coarse
// stage when tracking is false), and compares everything the detector leaves behind.
// Adds one to `pupils` when the frame had a pupil.
void compare(FrameRecord& rec, bool tracking, const PupilEllipse& seed, int& pupils)
{
    Plain plain(rec);
    plain.pupil.darkPixelCount = rec.pupil.darkPixelCount; // kept by failing steps
    bool found = false;
    bool plainFound = false;
    if (tracking) {
        rec.pupil = seed;
        plain.pupil = seed;
        found = rec.fitPupil();
        plainFound = plain.fit();
    } else {
        found = rec.findPupilBlob();
        plainFound = plain.findBlob();
        // A failed ASSERT leaves only this helper. The caller's loop goes on with the next frame.
        ASSERT_EQ(found, plainFound) << "coarse stage";
        expectSameEllipse(rec.pupil, plain.pupil);
        if (!found) {
            return;
        }
        // Each side continues from its own coarse ellipse, which was just checked to be the same,
        // so a difference from here on arises in the fine stage.
        found = rec.fitPupil();
        plainFound = plain.fit();
    }
    ASSERT_EQ(found, plainFound) << "fine stage";
    if (plainFound || tracking) {
        // The plain rows exist only once the row scan ran.
        ASSERT_EQ(rec.edges.rowCount, static_cast<int>(plain.rows.size()));
    }
    for (std::size_t k = 0; found && k < plain.rows.size(); ++k) {
        const EdgeRow& a = rec.edges.rows[k];
        const EdgeRow& b = plain.rows[k];
        EXPECT_EQ(a.leftX, b.leftX) << k;
        EXPECT_EQ(a.rightX, b.rightX) << k;
        EXPECT_EQ(a.leftY, b.leftY) << k;
        EXPECT_EQ(a.modeAngle, b.modeAngle) << k;
        EXPECT_EQ(a.leftRejected, b.leftRejected) << k;
        EXPECT_EQ(a.rightRejected, b.rightRejected) << k;
    }
    if (!found) {
        // Even when both sides agree on failure, the detector must show the cleared extentX that
        // callers read as no pupil.
        EXPECT_EQ(rec.pupil.extentX, 0.0);
        return;
    }
    ++pupils;
    expectSameEllipse(rec.pupil, plain.pupil);
    EXPECT_EQ(rec.eyeOpenRatio, plain.eyeOpenRatio);
    ASSERT_EQ(rec.edges.pointCount, static_cast<int>(plain.points.size()));
    for (std::size_t k = 0; k < plain.points.size(); ++k) {
        EXPECT_EQ(rec.edges.points[k].x, plain.points[k].x) << k;
        EXPECT_EQ(rec.edges.points[k].y, plain.points[k].y) << k;
    }
    // The measured centre is truncated to whole pixels and given to both searches, so they rank
    // the spots by the same distances.
    const int cx = static_cast<int>(rec.pupil.centerX);
    const int cy = static_cast<int>(rec.pupil.centerY);
    // Both calls fill their own reflection, which the byte comparison below then reads, so this
    // has to come first.
    EXPECT_EQ(rec.findReflection(cx, cy, rec.imgProc.roi),
              plain.findReflection(cx, cy, rec.imgProc.roi));
    EXPECT_EQ(std::memcmp(&rec.reflection, &plain.reflection, sizeof rec.reflection), 0);
}

// One record serves all frames, so whatever the detector keeps between calls must be refreshed for
// each new image and new settings. A stale cached value would show up as a difference from Plain,
// which is built anew each time.
TEST(PlainDetector, SimulatedFramesGiveIdenticalResults)
{
    const platform::SimulatedEye eye;
    const platform::RenderRegion region;
    FrameRecord rec;
    rec.image.width = region.width;
    rec.image.height = region.height;
    rec.image.bitsPerPixel = 8;
    rec.image.pixels =
        std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(region.width) * region.height);
    // The fixed seed gives the same settings on every run, and mt19937 yields the same numbers
    // with every standard library.
    std::mt19937 random(12345);
    PupilEllipse previous;
    int pupils = 0;
    for (int i = 0; i < 120; ++i) {
        SCOPED_TRACE(i);
        eye.renderAt(0.37 * i, region, rec.image.pixels.get());
        // Vary the settings that steer the fast paths: rectangles, thresholds, lengths.
        rec.imgProc = ImgProc_Parameter{};
        const int l = static_cast<int>(random() % 200) - 20;
        const int t = static_cast<int>(random() % 150) - 20;
        // Every third frame uses the whole image. The others begin between -20 and 179 across and
        // -20 and 129 down, so they can start outside the image or end beyond it and exercise the
        // clamping.
        rec.imgProc.roi = i % 3 == 0 ? tagRECT{1, 1, region.width - 1, region.height - 1}
                                     : tagRECT{l, t, l + 300 + static_cast<int>(random() % 400),
                                               t + 250 + static_cast<int>(random() % 300)};
        rec.imgProc.PupilThreshold = 30 + static_cast<int>(random() % 15);
        // Now and then longer than the detector's median cache reaches.
        rec.imgProc.SearchEdgeLength =
            static_cast<int>(i % 10 == 5 ? 70 + random() % 30 : 8 + random() % 20);
        rec.imgProc.PermissiveLength = 2 + static_cast<int>(random() % 3);
        rec.imgProc.PermissiveAngle = 2 + static_cast<int>(random() % 4);
        rec.imgProc.RefThreshold = 200 + static_cast<int>(random() % 50);
        rec.imgProc.IsTopAcquisition = random() % 4 != 0;
        rec.imgProc.IsBottomAcquisition = random() % 4 != 0;
        rec.imgProc.IsGleaningAcquisition = random() % 4 != 0;
        // Odd frames track when the frame before them had a pupil; even frames always start from
        // the coarse search. Both ways into the fine stage are covered in one run.
        const bool tracking = previous.extentX != 0.0 && i % 2 == 1;
        compare(rec, tracking, previous, pupils);
        // After a failure this is a cleared ellipse, which sends the next frame through the coarse
        // search.
        previous = rec.pupil;
    }
    // Two sides that both find nothing also agree, so without this floor the test could pass while
    // comparing almost nothing.
    EXPECT_GT(pupils, 60) << "most frames must reach the end of the fine stage";
}

TEST(PlainDetector, SyntheticEyesGiveIdenticalResults)
{
    std::mt19937 random(777);
    // The standard does not fix how this distribution turns random numbers into values, nor the
    // order in which call arguments are evaluated. The sample can thus differ between toolchains,
    // which is why the check at the end is a floor and not an exact count.
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    int pupils = 0;
    for (int i = 0; i < 150; ++i) {
        SCOPED_TRACE(i);
        // A new record for each eye, with image sizes from 60 x 50 up to 199 x 149, so buffers
        // start empty every time, unlike in the test above.
        FrameRecord rec;
        const int w = 60 + static_cast<int>(random() % 140);
        const int h = 50 + static_cast<int>(random() % 100);
        testing::makeImage(rec, w, h, static_cast<std::uint8_t>(45 + random() % 30));
        // The long half is 8 to 33 pixels and the short one at least half of it. With centres
        // between 20 and 80 percent of the image, large ellipses can run over the border.
        const double a = 8.0 + unit(random) * 25.0;
        const double b = a * (0.5 + 0.5 * unit(random));
        testing::fillEllipse(rec, w * (0.2 + 0.6 * unit(random)), h * (0.2 + 0.6 * unit(random)), a,
                             b, unit(random) * 3.2, static_cast<std::uint8_t>(random() % 36));
        // Noise, a lid and a highlight or two.
        for (int k = 0; k < w * h / 8; ++k) {
            testing::setPixel(rec, static_cast<int>(random() % w), static_cast<int>(random() % h),
                              static_cast<std::uint8_t>(random() % 90));
        }
        // In about half of the images a band of grey 90, less than half the image high, covers the
        // top and may hide part of the pupil.
        if (random() % 2 == 0) {
            testing::fillRect(rec, 0, 0, w, static_cast<int>(random() % (h / 2)), 90);
        }
        // Zero to two spots of 1 to 4 pixels a side, placed anywhere, so some fall on the pupil's
        // edge and some are too small to count as a reflection.
        for (int k = static_cast<int>(random() % 3); k > 0; --k) {
            const int sx = static_cast<int>(random() % w);
            const int sy = static_cast<int>(random() % h);
            testing::fillRect(rec, sx, sy, sx + 1 + static_cast<int>(random() % 4),
                              sy + 1 + static_cast<int>(random() % 4), 255);
        }
        // About a third of the images get a rectangle whose sides lie up to 5 pixels outside the
        // image at the left and top and up to 9 at the right and bottom.
        if (random() % 3 == 0) {
            rec.imgProc.roi = tagRECT{
                static_cast<int>(random() % 20) - 5, static_cast<int>(random() % 20) - 5,
                w - 10 + static_cast<int>(random() % 20), h - 10 + static_cast<int>(random() % 20)};
        }
        rec.imgProc.SearchEdgeLength = 6 + static_cast<int>(random() % 14);
        compare(rec, false, PupilEllipse{}, pupils);
    }
    EXPECT_GT(pupils, 50) << "the sample must hold plenty of measured pupils";
}

} // namespace
} // namespace ocu
