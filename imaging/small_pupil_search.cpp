// SPDX-License-Identifier: GPL-3.0-or-later
// The small-pupil search: dark regions on a 2-pixel grid, too small for the 3-pixel grid
// of findPupilBlob, fitted by the same fine stage and kept only when they look like a
// pupil: a filled, roundish dark ellipse standing out from a lighter surround that lies
// inside the image.
#include "imaging/frame_record.h"

#include "imaging/detection_paths.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace ocu {
namespace {

constexpr std::int32_t kStep = 2; // grid spacing, pixels
// The smallest pupil sought has a semi-minor axis of 4 pixels (about 50 pixels² as a
// circle). A candidate region needs half that area: a reflection on the pupil or a lid
// over it takes the rest.
constexpr double kMinSemiMinor = 4.0;
constexpr std::int32_t kMinCells = 7; // ceil(0.5 * pi * 4² / kStep²)
constexpr int kMaxCandidates = 3;     // largest regions tried, largest first

// Shape of a candidate region (cells): no longer than this times its width (lashes and
// lid shadows are long and thin), and most of its moment ellipse dark.
constexpr double kMaxRegionElongation = 3.5;
constexpr double kMinRegionFill = 0.55;
constexpr double kMinRegionAxisRatio = 0.3;

// The fitted pupil: semi-minor axis at least this (a 4-pixel pupil measures a little
// small when blurred), axis ratio at least this (a circle seen at up to about 60
// degrees), the centre within the region's box.
constexpr double kMinFittedSemiMinor = kMinSemiMinor - 1.5;
constexpr double kMinAxisRatio = 0.45;
// Pixels inside the ellipse shrunk to 0.8 of its size, apart from reflections: at least
// this many, and at least this share of them dark.
constexpr double kInnerScale = 0.8;
constexpr std::int32_t kMinInnerPixels = 6;
constexpr double kMinInnerDark = 0.6;
// Of the inner pixels apart from the reflection's core, at most this share as light as a
// lid: more is a sliver of a larger pupil under a closing lid, fitted as a small one.
constexpr double kMaxInnerLid = 0.3;
// The ring from 1.3 to 2 times the ellipse: its mean at least this many grey levels
// above the inner mean, at most this share of it dark (a dark patch inside a larger
// dark area is a shadow or lashes), and at least this share of it inside the image.
constexpr double kMinContrast = 20.0;
constexpr double kMaxRingDark = 0.25;
constexpr double kMinRingInside = 0.7;
// Dark ring pixels in each of two opposite quarters of the ring (as seen from the
// centre): this many in both reject the candidate, when at least kMinThroughDark of them
// lie in each of two opposite octants.
constexpr std::int32_t kMaxOppositeDark = 6;
constexpr std::int32_t kMinThroughDark = 2;

// The octant of the direction (dx, dy) as seen from a centre, counted from the -x
// direction through -y (0) round to +y and back (7): the eighths of atan2(dy, dx) + pi,
// without the arc tangent.
int octantOf(double dx, double dy)
{
    const double ax = std::fabs(dx);
    const double ay = std::fabs(dy);
    if (dy < 0.0) {
        return dx < 0.0 ? (ay < ax ? 0 : 1) : (ay > ax ? 2 : 3);
    }
    return dx > 0.0 ? (dy < dx ? 4 : 5) : (dy > ax ? 6 : 7);
}

// Dark ring pixels at both ends of one diameter in octants k, k + 1 and their opposites
// (k + 4, k + 5): a band through the centre. A lid's lashes above a pupil darken the
// octants on both sides of the horizontal, but on its upper ends only.
bool throughCentre(const std::int32_t (&darkByOctant)[8], int k)
{
    const std::int32_t a = std::min(darkByOctant[k], darkByOctant[(k + 4) & 7]);
    const std::int32_t b = std::min(darkByOctant[(k + 1) & 7], darkByOctant[(k + 5) & 7]);
    return std::max(a, b) >= kMinThroughDark;
}

// Sums over the cells of one label.
struct RegionShape
{
    double cx = 0.0, cy = 0.0;       // centroid, image pixels
    double major = 0.0, minor = 0.0; // semi-axes of the moment ellipse, pixels
    double angle = 0.0;              // major axis from +x towards +y, radians
    double fill = 0.0;               // cells over the moment ellipse's area in cells
};

RegionShape regionShape(const BlobLabeller& labels, std::int32_t label, std::int32_t left,
                        std::int32_t top)
{
    const BlobBox& box = labels.boxes[label];
    double n = 0.0, sx = 0.0, sy = 0.0, sxx = 0.0, sxy = 0.0, syy = 0.0;
    for (std::int32_t r = box.top; r <= box.bottom; ++r) {
        const std::int32_t* line = labels.grid.get() + static_cast<std::ptrdiff_t>(r) * labels.cols;
        for (std::int32_t c = box.left; c <= box.right; ++c) {
            if (line[c] == label) {
                const double x = c;
                const double y = r;
                n += 1.0;
                sx += x;
                sy += y;
                sxx += x * x;
                sxy += x * y;
                syy += y * y;
            }
        }
    }
    RegionShape s;
    if (n <= 0.0) {
        return s;
    }
    const double mx = sx / n;
    const double my = sy / n;
    // Each cell stands for a kStep x kStep square: add its own variance (1/12 cell²).
    const double vxx = sxx / n - mx * mx + 1.0 / 12.0;
    const double vyy = syy / n - my * my + 1.0 / 12.0;
    const double vxy = sxy / n - mx * my;
    const double mean = 0.5 * (vxx + vyy);
    const double diff = std::sqrt(0.25 * (vxx - vyy) * (vxx - vyy) + vxy * vxy);
    // A filled ellipse of semi-axis a has variance a² / 4 along it.
    s.major = 2.0 * std::sqrt(mean + diff) * kStep;
    s.minor = 2.0 * std::sqrt(std::max(mean - diff, 0.0)) * kStep;
    s.angle = 0.5 * std::atan2(2.0 * vxy, vxx - vyy);
    s.cx = left + kStep * mx;
    s.cy = top + kStep * my;
    const double ellipseCells = std::numbers::pi * s.major * s.minor / (kStep * kStep);
    s.fill = ellipseCells > 0.0 ? n / ellipseCells : 0.0;
    return s;
}

// Writes the conic and geometry of the ellipse with centre (cx, cy), semi-axes a >= b and
// the major axis at angle theta into e, with the scan box the fine stage reads: the
// ellipse's bounding box plus one pixel, widened by 3 more and kept inside the working
// bounds, as the grid search leaves it.
void seedEllipse(PupilEllipse& e, double cx, double cy, double a, double b, double theta,
                 std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom)
{
    const double c = std::cos(theta);
    const double s = std::sin(theta);
    const double ia = 1.0 / (a * a);
    const double ib = 1.0 / (b * b);
    const double qa = c * c * ia + s * s * ib;
    const double qb = 2.0 * c * s * (ia - ib);
    const double qc = s * s * ia + c * c * ib;
    clearEllipse(e);
    e.coefXY = qb / qa;
    e.coefYY = qc / qa;
    e.coefX = (-2.0 * qa * cx - qb * cy) / qa;
    e.coefY = (-2.0 * qc * cy - qb * cx) / qa;
    e.coef1 = (qa * cx * cx + qb * cx * cy + qc * cy * cy - 1.0) / qa;
    e.centerX = cx;
    e.centerY = cy;
    e.majorAxis = a;
    e.minorAxis = b;
    e.majorSlope = std::tan(theta);
    e.minorSlope = std::fabs(s) > 1e-12 ? -c / s : 0.0;
    e.extentX = 2.0 * std::sqrt(a * a * c * c + b * b * s * s);
    e.extentY = 2.0 * std::sqrt(a * a * s * s + b * b * c * c);
    e.boxLeft = std::max(truncToInt(cx - e.extentX / 2.0 + 0.5 - 1.0) - 3, left);
    e.boxTop = std::max(truncToInt(cy - e.extentY / 2.0 + 0.5 - 1.0) - 3, top);
    e.boxRight = std::min(truncToInt(cx + e.extentX / 2.0 + 0.5 + 1.0) + 3, right - 1);
    e.boxBottom = std::min(truncToInt(cy + e.extentY / 2.0 + 0.5 + 1.0) + 3, bottom - 1);
}

// ConicMoments::add for a point between pixels.
void addPoint(ConicMoments& m, double x, double y)
{
    if (m.n < 1.0) {
        m.minX = m.maxX = x;
        m.minY = m.maxY = y;
    }
    m.minX = std::min(m.minX, x);
    m.maxX = std::max(m.maxX, x);
    m.minY = std::min(m.minY, y);
    m.maxY = std::max(m.maxY, y);
    const double xx = x * x;
    const double yy = y * y;
    const double xy = x * y;
    m.sx += x;
    m.sy += y;
    m.sxy += xy;
    m.sxx += xx;
    m.syy += yy;
    m.sxxy += xx * y;
    m.sxyy += x * yy;
    m.sxxyy += xx * yy;
    m.sxxx += xx * x;
    m.syyy += yy * y;
    m.sxxxy += xx * xy;
    m.sxyyy += xy * yy;
    m.syyyy += yy * yy;
    m.n += 1.0;
}

double conicAt(const PupilEllipse& e, double x, double y)
{
    return x * x + e.coefXY * x * y + e.coefYY * y * y + e.coefX * x + e.coefY * y + e.coef1;
}

// The radial edge fit: where the row-by-row fine stage cannot measure a pupil only a few
// rows tall (its symmetry test needs more rows than that, and a reflection on such a
// pupil spoils a large share of them), the outline is taken along rays from the region's
// centre, each at the sub-pixel point where the image crosses the grey level halfway
// between the pupil and its surround. A ray whose crossing has a reflection or a lid
// (PupilThreshold + 40 or brighter) beside it (a pixel before it, two and a half after:
// a blurred lid edge rises slowly) gives no point, as in the edge search; the ellipse is
// fitted to the rest, and points more than a pixel off it are dropped and the ellipse
// refitted.
constexpr int kRays = 32;
constexpr double kRayStep = 0.25;
constexpr int kMinRayPoints = 10;

double bilinear(const FrameImage& img, double x, double y)
{
    const auto x0 = static_cast<std::int32_t>(x);
    const auto y0 = static_cast<std::int32_t>(y);
    const double fx = x - x0;
    const double fy = y - y0;
    const std::uint8_t* p = img.pixels.get() + static_cast<std::ptrdiff_t>(y0) * img.width + x0;
    const double top = p[0] + fx * (p[1] - p[0]);
    const double bottom = p[img.width] + fx * (p[img.width + 1] - p[img.width]);
    return top + fy * (bottom - top);
}

// Fits the ellipse to the ray points (the crossing at distance at[k] along the unit
// direction (dirX[k], dirY[k]) from (cx, cy) is (px[k], py[k])), drops the points more
// than a pixel off the ellipse along their ray and refits; then the fine stage's dark
// count and open ratio, over every row of the ellipse.
bool fitRays(FrameRecord& rec, double cx, double cy, const double* px, const double* py,
             const double* dirX, const double* dirY, const double* at, int count)
{
    const FrameImage& img = rec.image;
    const int threshold = rec.imgProc.PupilThreshold;
    bool keep[kRays];
    std::fill_n(keep, kRays, true);
    int kept = count;
    for (int pass = 0; pass < 3; ++pass) {
        if (kept < kMinRayPoints) {
            return false;
        }
        rec.moments.clear();
        for (int k = 0; k < count; ++k) {
            if (keep[k]) {
                addPoint(rec.moments, px[k], py[k]);
            }
        }
        if (rec.moments.fit(rec.pupil, img.width, img.height, 0) == 0) {
            return false;
        }
        int dropped = 0;
        for (int k = 0; k < count; ++k) {
            // conic(c + t u) = a t² + b t + c0: the ellipse's crossing of the ray.
            const PupilEllipse& e = rec.pupil;
            const double ux = dirX[k];
            const double uy = dirY[k];
            const double a = ux * ux + e.coefXY * ux * uy + e.coefYY * uy * uy;
            const double b = 2.0 * cx * ux + e.coefXY * (cx * uy + cy * ux) +
                             2.0 * e.coefYY * cy * uy + e.coefX * ux + e.coefY * uy;
            const double c0 = conicAt(e, cx, cy);
            const double disc = b * b - 4.0 * a * c0;
            const double t = disc >= 0.0 && a != 0.0 ? (-b + std::sqrt(disc)) / (2.0 * a) : -1.0;
            const bool on = t > 0.0 && std::fabs(at[k] - t) <= 1.0;
            if (keep[k] && !on) {
                keep[k] = false;
                ++dropped;
            }
        }
        kept -= dropped;
        if (dropped == 0) {
            break;
        }
    }
    if (kept < kMinRayPoints) {
        return false;
    }

    // The fine stage's dark count and open ratio, over every row of the ellipse.
    std::int64_t darkCount = 0;
    const PupilEllipse& e = rec.pupil;
    const std::int32_t y0 = std::max(truncToInt(std::ceil(e.centerY - e.extentY / 2.0)), 0);
    const std::int32_t y1 =
        std::min(truncToInt(std::floor(e.centerY + e.extentY / 2.0)), img.height - 1);
    for (std::int32_t y = y0; y <= y1; ++y) {
        std::int32_t xl = 0;
        std::int32_t xr = 0;
        if (!rec.cutRow(y, xl, xr) || xl > xr) {
            continue;
        }
        const std::uint8_t* line = img.pixels.get() + static_cast<std::ptrdiff_t>(y) * img.width;
        for (std::int32_t x = std::max(xl, 0); x <= std::min(xr, img.width - 1); ++x) {
            darkCount += line[x] <= threshold ? 1 : 0;
        }
    }
    rec.pupil.darkPixelCount = static_cast<double>(darkCount);
    const double area = std::numbers::pi * e.majorAxis * e.minorAxis;
    rec.eyeOpenRatio = area != 0.0 ? rec.pupil.darkPixelCount / area * 100.0 : 0.0;
    return true;
}

bool radialFit(FrameRecord& rec, const RegionShape& shape)
{
    const FrameImage& img = rec.image;
    const int threshold = rec.imgProc.PupilThreshold;
    const int light = threshold + 40;
    const double cx = shape.cx;
    const double cy = shape.cy;
    const double reach = 2.0 * shape.major + 3.0;
    if (cx - reach < 1.0 || cy - reach < 1.0 || cx + reach > img.width - 2.0 ||
        cy + reach > img.height - 2.0) {
        return false;
    }

    // Pupil level: the dark pixels near the centre; surround level: the pixels between
    // dark and light in a ring outside the region.
    double pupilSum = 0.0, pupilCount = 0.0, ringSum = 0.0, ringCount = 0.0;
    const auto r = static_cast<std::int32_t>(std::ceil(reach));
    const double inner = shape.major + 0.5;
    const double inner2 = inner * inner;
    const double ringFrom2 = (inner + 1.5) * (inner + 1.5);
    const double reach2 = reach * reach;
    for (std::int32_t dy = -r; dy <= r; ++dy) {
        const std::int32_t y = truncToInt(cy) + dy;
        const std::uint8_t* line = img.pixels.get() + static_cast<std::ptrdiff_t>(y) * img.width;
        const double ddy = y - cy;
        for (std::int32_t dx = -r; dx <= r; ++dx) {
            const std::int32_t x = truncToInt(cx) + dx;
            const double d2 = (x - cx) * (x - cx) + ddy * ddy;
            const int v = line[x];
            if (d2 <= inner2 && v <= threshold) {
                pupilSum += v;
                pupilCount += 1.0;
            } else if (d2 >= ringFrom2 && d2 <= reach2 && v > threshold && v < light) {
                ringSum += v;
                ringCount += 1.0;
            }
        }
    }
    if (pupilCount < 4.0 || ringCount < 8.0) {
        return false;
    }
    const double mid = 0.5 * (pupilSum / pupilCount + ringSum / ringCount);

    double px[kRays];
    double py[kRays];
    double dirX[kRays];
    double dirY[kRays];
    double at[kRays];
    int ray[kRays];
    bool blocked[kRays] = {};
    int count = 0;
    for (int k = 0; k < kRays; ++k) {
        const double angle = 2.0 * std::numbers::pi * k / kRays;
        const double ux = std::cos(angle);
        const double uy = std::sin(angle);
        bool dark = false;
        double previous = bilinear(img, cx, cy);
        for (double t = kRayStep; t <= reach; t += kRayStep) {
            const double v = bilinear(img, cx + t * ux, cy + t * uy);
            if (!dark) {
                dark = v <= mid;
            } else if (v > mid) {
                bool clean = true;
                for (double u = t - 1.0; u <= t + 2.5 && clean; u += 0.5) {
                    clean = u < 0.0 || bilinear(img, cx + u * ux, cy + u * uy) < light;
                }
                if (clean) {
                    const double crossing = t - kRayStep * (v - mid) / (v - previous);
                    px[count] = cx + crossing * ux;
                    py[count] = cy + crossing * uy;
                    dirX[count] = ux;
                    dirY[count] = uy;
                    at[count] = crossing;
                    ray[count] = k;
                    ++count;
                } else {
                    blocked[k] = true;
                }
                break;
            }
            previous = v;
        }
    }
    // Beside a blocked ray the reflection's or lid's blur lifts the image and pulls the
    // crossing inwards: those points go too.
    int kept = 0;
    for (int i = 0; i < count; ++i) {
        const int k = ray[i];
        if (blocked[(k + 1) % kRays] || blocked[(k + kRays - 1) % kRays]) {
            continue;
        }
        px[kept] = px[i];
        py[kept] = py[i];
        dirX[kept] = dirX[i];
        dirY[kept] = dirY[i];
        at[kept] = at[i];
        ++kept;
    }

    return fitRays(rec, cx, cy, px, py, dirX, dirY, at, kept);
}

// The ring search: a corneal reflection on a pupil only a few pixels across covers its
// middle and leaves a thin dark ring, whose pixels, blurred into the reflection and the
// iris, rarely reach PupilThreshold; the grid finds no dark cell there. So where the
// grid gives nothing, each small bright spot is taken as a possible hole in a pupil:
// rays from its centre go through the bright hole into the dark ring, and the ring's
// outer edge is where each ray rises halfway from the ring's darkness to the surround.
constexpr int kMaxSpots = 16;         // bright spots examined, in scan order
constexpr double kMaxSpotSize = 8.0;  // a reflection's bright core, at most this wide
constexpr double kSpotJoin = 3.0;     // bright pixels this close belong to one spot
constexpr double kRingReach = 8.0;    // the ring's outer edge lies within this of the spot
constexpr double kSurroundFrom = 8.5; // the surround level is read between these radii
constexpr double kSurroundTo = 11.5;
// The fitted ring: semi-minor axis at most this (larger pupils leave a dark ring the
// grid finds), the spot's centre inside the ellipse shrunk to this scale, the bright
// hole at most this share of the ellipse, and ring pixels darker than the halfway level
// in at least three of the four quarters around its centre.
constexpr double kMaxRingSemiMinor = 7.0;
constexpr double kHoleScale = 0.75;
constexpr double kMaxHoleShare = 0.7;
constexpr std::int32_t kMinRingDarkPerQuarter = 2;
// The ring's level: the darkest points of this many of the rays (a reflection off the
// centre leaves the ring on one side only); the surround at least kMinRingContrast
// lighter (the blurred ring never gets as dark as a whole pupil).
constexpr int kRingQuantile = kRays / 4;
constexpr double kMinRingContrast = 15.0;

struct Spot
{
    double left = 0.0, right = 0.0, top = 0.0, bottom = 0.0;
};

// The bright spots of the search rectangle, on every second row.
int findSpots(const FrameRecord& rec, std::int32_t left, std::int32_t top, std::int32_t right,
              std::int32_t bottom, std::uint8_t bright, Spot (&spots)[kMaxSpots])
{
    const FrameImage& img = rec.image;
    int count = 0;
    for (std::int32_t y = top; y < bottom; y += kStep) {
        const std::uint8_t* line = img.pixels.get() + static_cast<std::ptrdiff_t>(y) * img.width;
        std::uint8_t brightest = 0;
        for (std::int32_t x = left; x < right; ++x) {
            brightest = std::max(brightest, line[x]); // vectorised; most rows hold no spot
        }
        if (brightest < bright) {
            continue;
        }
        for (std::int32_t x = left; x < right; ++x) {
            if (line[x] < bright) {
                continue;
            }
            int k = 0;
            while (k < count &&
                   !(x >= spots[k].left - kSpotJoin && x <= spots[k].right + kSpotJoin &&
                     y <= spots[k].bottom + kSpotJoin)) {
                ++k;
            }
            if (k == count) {
                if (count == kMaxSpots) {
                    continue;
                }
                spots[count++] = Spot{double(x), double(x), double(y), double(y)};
            } else {
                spots[k].left = std::min(spots[k].left, double(x));
                spots[k].right = std::max(spots[k].right, double(x));
                spots[k].bottom = std::max(spots[k].bottom, double(y));
            }
        }
    }
    return count;
}

// Rays from the spot's bright centre; on success the fitted ellipse is in rec.pupil and
// the ring's and the surround's levels in ringLevel and surroundLevel.
bool ringFit(FrameRecord& rec, const Spot& spot, std::uint8_t bright, double& cx, double& cy,
             double& ringLevel, double& surroundLevel)
{
    const FrameImage& img = rec.image;
    const int threshold = rec.imgProc.PupilThreshold;
    const int light = threshold + 40;
    // The centre of the bright pixels around the spot (every row).
    double sx = 0.0, sy = 0.0, n = 0.0;
    const auto x0 = truncToInt(spot.left) - 2;
    const auto x1 = truncToInt(spot.right) + 2;
    const auto y0 = truncToInt(spot.top) - 2;
    const auto y1 = truncToInt(spot.bottom) + 2;
    const double reach = kSurroundTo + 1.0;
    if (x0 - reach < 1.0 || y0 - reach < 1.0 || x1 + reach > img.width - 2.0 ||
        y1 + reach > img.height - 2.0) {
        return false;
    }
    for (std::int32_t y = y0; y <= y1; ++y) {
        const std::uint8_t* line = img.pixels.get() + static_cast<std::ptrdiff_t>(y) * img.width;
        for (std::int32_t x = x0; x <= x1; ++x) {
            if (line[x] >= bright) {
                sx += x;
                sy += y;
                n += 1.0;
            }
        }
    }
    if (n <= 0.0) {
        return false;
    }
    cx = sx / n;
    cy = sy / n;

    // Surround: the pixels between dark and light in a ring well outside the spot.
    double sum = 0.0, count = 0.0;
    const auto r = static_cast<std::int32_t>(std::ceil(kSurroundTo));
    for (std::int32_t dy = -r; dy <= r; ++dy) {
        const std::int32_t y = truncToInt(cy) + dy;
        const std::uint8_t* line = img.pixels.get() + static_cast<std::ptrdiff_t>(y) * img.width;
        for (std::int32_t dx = -r; dx <= r; ++dx) {
            const std::int32_t x = truncToInt(cx) + dx;
            const double d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
            const int v = line[x];
            if (d2 >= kSurroundFrom * kSurroundFrom && d2 <= kSurroundTo * kSurroundTo &&
                v > threshold && v < light) {
                sum += v;
                count += 1.0;
            }
        }
    }
    if (count < 8.0) {
        return false;
    }
    surroundLevel = sum / count;

    // Each ray's darkest point within reach, and the ring's level from these.
    constexpr int kSamples = static_cast<int>(kRingReach / kRayStep);
    double minimum[kRays];
    double minimumAt[kRays];
    for (int k = 0; k < kRays; ++k) {
        const double angle = 2.0 * std::numbers::pi * k / kRays;
        const double ux = std::cos(angle);
        const double uy = std::sin(angle);
        minimum[k] = 256.0;
        minimumAt[k] = 0.0;
        for (int i = 1; i <= kSamples; ++i) {
            const double t = i * kRayStep;
            const double v = bilinear(img, cx + t * ux, cy + t * uy);
            if (v < minimum[k]) {
                minimum[k] = v;
                minimumAt[k] = t;
            }
        }
    }
    double sorted[kRays];
    std::copy_n(minimum, kRays, sorted);
    std::nth_element(sorted, sorted + kRingQuantile, sorted + kRays);
    ringLevel = sorted[kRingQuantile];
    if (surroundLevel - ringLevel < kMinRingContrast) {
        return false;
    }
    const double mid = 0.5 * (ringLevel + surroundLevel);

    double px[kRays];
    double py[kRays];
    double dirX[kRays];
    double dirY[kRays];
    double at[kRays];
    int points = 0;
    for (int k = 0; k < kRays; ++k) {
        if (minimum[k] > mid) {
            continue; // the hole reaches the iris here: no ring
        }
        const double angle = 2.0 * std::numbers::pi * k / kRays;
        const double ux = std::cos(angle);
        const double uy = std::sin(angle);
        double previous = minimum[k];
        for (double t = minimumAt[k] + kRayStep; t <= kRingReach + 2.0; t += kRayStep) {
            const double v = bilinear(img, cx + t * ux, cy + t * uy);
            if (v > mid) {
                bool clean = true;
                for (double u = t; u <= t + 1.5 && clean; u += 0.5) {
                    clean = bilinear(img, cx + u * ux, cy + u * uy) < light;
                }
                const double crossing = t - kRayStep * (v - mid) / (v - previous);
                if (clean && crossing <= kRingReach) {
                    px[points] = cx + crossing * ux;
                    py[points] = cy + crossing * uy;
                    dirX[points] = ux;
                    dirY[points] = uy;
                    at[points] = crossing;
                    ++points;
                }
                break;
            }
            previous = v;
        }
    }
    return fitRays(rec, cx, cy, px, py, dirX, dirY, at, points);
}

// The check of a ring fit: a small, roundish ellipse inside the image around the bright
// spot at (sx, sy), the spot a hole inside it, a ring darker than the halfway level all
// round, and a surround lighter by kMinRingContrast that is neither dark nor lashes.
bool ringLooksReal(const FrameRecord& rec, double sx, double sy, double ringLevel,
                   double surroundLevel, std::uint8_t bright)
{
    const PupilEllipse& e = rec.pupil;
    if (!(e.extentX > 0.0) || !(e.minorAxis >= kMinFittedSemiMinor) ||
        !(e.minorAxis <= kMaxRingSemiMinor) || !(e.minorAxis >= kMinAxisRatio * e.majorAxis)) {
        return false;
    }
    const double cx = e.centerX;
    const double cy = e.centerY;
    const double g = -conicAt(e, cx, cy);
    if (!(g > 0.0)) {
        return false;
    }
    const auto scaled = [&](double x, double y) { return (conicAt(e, x, y) + g) / g; };
    if (!(scaled(sx, sy) <= kHoleScale * kHoleScale)) {
        return false;
    }
    const int threshold = rec.imgProc.PupilThreshold;
    const int light = threshold + 40;
    const double mid = 0.5 * (ringLevel + surroundLevel);
    const FrameImage& img = rec.image;
    const std::int32_t w = img.width;
    const std::int32_t h = img.height;
    const std::int32_t xa = truncToInt(std::floor(cx - e.extentX));
    const std::int32_t xb = truncToInt(std::ceil(cx + e.extentX));
    const std::int32_t ya = truncToInt(std::floor(cy - e.extentY));
    const std::int32_t yb = truncToInt(std::ceil(cy + e.extentY));
    std::int32_t hole = 0, ringDarkByQuarter[4] = {}, outerCount = 0, outerDark = 0, outerAll = 0;
    std::int32_t outerInside = 0, outerBright = 0;
    std::int32_t darkByOctant[8] = {};
    std::int64_t outerSum = 0;
    for (std::int32_t y = ya; y <= yb; ++y) {
        const bool rowInside = y >= 1 && y <= h - 2;
        const std::uint8_t* line =
            rowInside ? img.pixels.get() + static_cast<std::ptrdiff_t>(y) * w : nullptr;
        for (std::int32_t x = xa; x <= xb; ++x) {
            const double q = scaled(x, y);
            const bool inside = q <= 1.0;
            const bool outer = q >= 1.69 && q <= 4.0;
            if (!inside && !outer) {
                continue;
            }
            if (outer) {
                ++outerAll;
            }
            if (!rowInside || x < 1 || x > w - 2) {
                if (inside) {
                    return false;
                }
                continue;
            }
            const int v = line[x];
            if (inside) {
                if (v >= light) {
                    ++hole;
                } else if (v <= mid) {
                    ++ringDarkByQuarter[octantOf(x - cx, y - cy) / 2];
                }
                continue;
            }
            ++outerInside;
            if (v >= bright) {
                ++outerBright; // the spot reaches out of the pupil
                continue;
            }
            ++outerCount;
            outerSum += v;
            if (v <= threshold) {
                ++outerDark;
                ++darkByOctant[octantOf(x - cx, y - cy)];
            }
        }
    }
    const double area = std::numbers::pi * e.majorAxis * e.minorAxis;
    if (outerBright > 0 || hole > kMaxHoleShare * area || outerCount == 0 ||
        outerInside < kMinRingInside * outerAll || outerDark > kMaxRingDark * outerCount) {
        return false;
    }
    int darkQuarters = 0;
    for (const std::int32_t d : ringDarkByQuarter) {
        darkQuarters += d >= kMinRingDarkPerQuarter ? 1 : 0;
    }
    if (darkQuarters < 3) {
        return false;
    }
    for (int k = 0; k < 8; ++k) {
        const std::int32_t one = darkByOctant[k] + darkByOctant[(k + 1) & 7];
        const std::int32_t other = darkByOctant[(k + 4) & 7] + darkByOctant[(k + 5) & 7];
        if (std::min(one, other) >= kMaxOppositeDark && throughCentre(darkByOctant, k)) {
            return false;
        }
    }
    const double outerMean = static_cast<double>(outerSum) / outerCount;
    return outerMean - ringLevel >= kMinRingContrast;
}

} // namespace

bool FrameRecord::findSmallPupil()
{
    const std::int32_t width = image.width;
    const std::int32_t height = image.height;
    const tagRECT& roi = imgProc.roi;
    const std::int32_t left = roi.left <= 0 ? 1 : roi.left;
    const std::int32_t top = roi.top <= 0 ? 1 : roi.top;
    const std::int32_t right = roi.right < width ? roi.right : width - 1;
    const std::int32_t bottom = roi.bottom < height ? roi.bottom : height - 1;
    const int threshold = imgProc.PupilThreshold;

    moments.clear();
    clearEllipse(pupil);
    const std::int32_t cols = (right - left) / kStep;
    const std::int32_t rows = (bottom - top) / kStep;
    if (cols <= 0 || rows <= 0 || !image.pixels || threshold < 0) {
        return false;
    }

    // The grid: cell (c, r) at pixel (left + 2c, top + 2r), dark when at least five of its
    // 3 x 3 neighbourhood are (its median is at most T), as on the 3-pixel grid; and also
    // when at least two are dark and, counting the very bright ones (at least 4/5 of
    // RefThreshold) with them, five: a corneal reflection can cover much of a small
    // pupil. Every cell lies in 1..width - 2 by 1..height - 2.
    smallPupilLabels.reset(cols, rows);
    const std::int32_t span = kStep * cols + 1; // columns left - 1 .. left + 2 * cols - 1
    if (columnDarkCapacity < span) {
        // findPupilBlob sizes this area for both searches; only a caller that skipped it
        // gets here.
        columnDarkCounts = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(span));
        columnDarkCapacity = span;
    }
    std::uint8_t* counts = columnDarkCounts.get();
    const std::uint8_t t8 = static_cast<std::uint8_t>(std::min(threshold, 255));
    const std::uint8_t b8 =
        static_cast<std::uint8_t>(std::clamp(imgProc.RefThreshold * 4 / 5, 0, 255));
    for (std::int32_t r = 0; r < rows; ++r) {
        smallPupilLabels.clearRow(r);
        const std::int32_t y = top + kStep * r;
        const std::uint8_t* p1 =
            image.pixels.get() + static_cast<std::ptrdiff_t>(y) * width + (left - 1);
        const std::uint8_t* p0 = p1 - width;
        const std::uint8_t* p2 = p1 + width;
        // Dark pixels count 1, bright ones 16: a cell's nine make at most 9 of each.
        std::uint8_t any = 0;
        for (std::int32_t j = 0; j < span; ++j) {
            counts[j] =
                static_cast<std::uint8_t>((p0[j] <= t8) + (p1[j] <= t8) + (p2[j] <= t8) +
                                          16 * ((p0[j] >= b8) + (p1[j] >= b8) + (p2[j] >= b8)));
            any |= counts[j];
        }
        if ((any & 15) == 0) {
            continue; // no dark pixel in these three rows: no cell either (most rows)
        }
        for (std::int32_t c = 0; c < cols; ++c) {
            const std::uint8_t* q = counts + kStep * c;
            const int sum = q[0] + q[1] + q[2];
            const int dark = sum & 15;
            if (dark >= 5 || (dark >= 2 && dark + (sum >> 4) >= 5)) {
                smallPupilLabels.mark(c, r);
            }
        }
    }

    // The largest regions above the floor that look like a pupil, largest first: not
    // touching the grid's border (a pupil cut by the image or rectangle border cannot be
    // measured), not long and thin, mostly filling their moment ellipse. Lashes make
    // many regions, some larger than a small pupil, so the shape comes first.
    std::int32_t candidates[kMaxCandidates] = {};
    RegionShape shapes[kMaxCandidates];
    int candidateCount = 0;
    for (std::int32_t label = 1; label <= smallPupilLabels.labelCount; ++label) {
        const BlobBox& box = smallPupilLabels.boxes[label];
        if (box.area < kMinCells || box.left == 0 || box.top == 0 || box.right == cols - 1 ||
            box.bottom == rows - 1) {
            continue;
        }
        const double boxW = box.right - box.left + 1;
        const double boxH = box.bottom - box.top + 1;
        if (std::max(boxW, boxH) > kMaxRegionElongation * std::min(boxW, boxH)) {
            continue;
        }
        const RegionShape shape = regionShape(smallPupilLabels, label, left, top);
        if (shape.fill < kMinRegionFill || !(shape.minor >= kMinRegionAxisRatio * shape.major)) {
            continue;
        }
        int at = candidateCount < kMaxCandidates ? candidateCount : kMaxCandidates;
        while (at > 0 && smallPupilLabels.boxes[candidates[at - 1]].area < box.area) {
            if (at < kMaxCandidates) {
                candidates[at] = candidates[at - 1];
                shapes[at] = shapes[at - 1];
            }
            --at;
        }
        if (at < kMaxCandidates) {
            candidates[at] = label;
            shapes[at] = shape;
            candidateCount = std::min(candidateCount + 1, kMaxCandidates);
        }
    }

    // Each candidate is measured twice: by the radial edge fit and by the fine stage of
    // the grid search, from a seed ellipse. Of the results that pass the check, the one
    // whose inside is darker against its ring wins: a fit too large takes in iris, one
    // too small leaves pupil in the ring.
    const double keptDark = pupil.darkPixelCount;
    const double keptOpenRatio = eyeOpenRatio;
    for (int k = 0; k < candidateCount; ++k) {
        const BlobBox box = smallPupilLabels.boxes[candidates[k]];
        const RegionShape& shape = shapes[k];

        moments.clear();
        clearEllipse(pupil);
        double radialContrast = 0.0;
        const bool radial =
            radialFit(*this, shape) && pupilLooksReal(box, left, top, radialContrast);
        const PupilEllipse radialPupil = pupil;
        const ConicMoments radialMoments = moments;
        const double radialOpenRatio = eyeOpenRatio;

        // The seed is generous: the 3 x 3 median wears the region's outline, a reflection
        // or a lid may hide part of the pupil, and the fine stage skips the rows where it
        // finds no edge but never scans a row beyond the seed.
        const double seedMajor = shape.major + 1.5;
        const double seedMinor = std::max(shape.minor + 1.5, 0.75 * seedMajor);
        seedEllipse(pupil, shape.cx, shape.cy, seedMajor, seedMinor, shape.angle, left, top, right,
                    bottom);
        // The fine stage's symmetry test compares directions between row midpoints,
        // which are whole or half pixels: over the few rows of a small pupil they come
        // in steps of several degrees, so its tolerance widens with the pupil's size.
        const std::int32_t permissiveAngle = imgProc.PermissiveAngle;
        const double angleStep =
            std::atan(1.5 / std::max(shape.minor, 1.0)) * (180.0 / std::numbers::pi);
        imgProc.PermissiveAngle = std::max(permissiveAngle, truncToInt(std::ceil(angleStep)));
        double fineContrast = 0.0;
        const bool fine = fitPupil() && pupilLooksReal(box, left, top, fineContrast);
        imgProc.PermissiveAngle = permissiveAngle;

        if (fine && (!radial || fineContrast >= radialContrast)) {
            return true;
        }
        if (radial) {
            pupil = radialPupil;
            moments = radialMoments;
            eyeOpenRatio = radialOpenRatio;
            edges.prepare(width, height); // no rows: the radial fit has none
            return true;
        }
        moments.clear();
        clearEllipse(pupil);
        pupil.darkPixelCount = keptDark;
        eyeOpenRatio = keptOpenRatio;
    }

    // No dark region passed: a reflection may hide the middle of a small pupil.
    Spot spots[kMaxSpots];
    const int spotCount = findSpots(*this, left, top, right, bottom, b8, spots);
    for (int k = 0; k < spotCount; ++k) {
        const Spot& spot = spots[k];
        if (spot.right - spot.left > kMaxSpotSize || spot.bottom - spot.top > kMaxSpotSize) {
            continue;
        }
        double sx = 0.0, sy = 0.0, ringLevel = 0.0, surroundLevel = 0.0;
        moments.clear();
        clearEllipse(pupil);
        if (ringFit(*this, spot, b8, sx, sy, ringLevel, surroundLevel) &&
            ringLooksReal(*this, sx, sy, ringLevel, surroundLevel, b8)) {
            edges.prepare(width, height); // no rows: the ray fit has none
            return true;
        }
        moments.clear();
        clearEllipse(pupil);
        pupil.darkPixelCount = keptDark;
        eyeOpenRatio = keptOpenRatio;
    }
    return false;
}

bool FrameRecord::pupilLooksReal(const BlobBox& region, std::int32_t left, std::int32_t top,
                                 double& contrast) const
{
    const PupilEllipse& e = pupil;
    if (!(e.extentX > 0.0) || !(e.minorAxis >= kMinFittedSemiMinor) ||
        !(e.minorAxis >= kMinAxisRatio * e.majorAxis)) {
        return false;
    }
    // The fit must describe this region: its centre within the region's box.
    const double x0 = left + kStep * region.left - kStep;
    const double x1 = left + kStep * region.right + kStep;
    const double y0 = top + kStep * region.top - kStep;
    const double y1 = top + kStep * region.bottom + kStep;
    if (!(e.centerX >= x0 && e.centerX <= x1 && e.centerY >= y0 && e.centerY <= y1)) {
        return false;
    }

    // Inner part and surrounding ring, by the ellipse's normalised quadratic form
    // q = (f(x, y) + G) / G, 1 on the outline, (scale)² on a scaled copy. Bright pixels
    // (a reflection) count on neither side.
    const double cx = e.centerX;
    const double cy = e.centerY;
    const auto conic = [&e](double x, double y) {
        return x * x + e.coefXY * x * y + e.coefYY * y * y + e.coefX * x + e.coefY * y + e.coef1;
    };
    const double g = -conic(cx, cy);
    if (!(g > 0.0)) {
        return false;
    }
    const int threshold = imgProc.PupilThreshold;
    const int bright = imgProc.RefThreshold * 4 / 5;
    // Inside, anything as bright as the edge search's limit is a reflection or its rim
    // (or lid): it counts on neither side.
    const int light = threshold + 40;
    const std::int32_t w = image.width;
    const std::int32_t h = image.height;
    const std::int32_t xa = truncToInt(std::floor(cx - e.extentX));
    const std::int32_t xb = truncToInt(std::ceil(cx + e.extentX));
    const std::int32_t ya = truncToInt(std::floor(cy - e.extentY));
    const std::int32_t yb = truncToInt(std::ceil(cy + e.extentY));
    std::int32_t innerCount = 0, innerDark = 0, ringCount = 0, ringDark = 0, ringAll = 0;
    std::int32_t ringInside = 0, innerLid = 0;
    std::int32_t darkByOctant[8] = {};
    std::int64_t innerSum = 0, ringSum = 0;
    for (std::int32_t y = ya; y <= yb; ++y) {
        const bool rowInside = y >= 1 && y <= h - 2;
        const std::uint8_t* line =
            rowInside ? image.pixels.get() + static_cast<std::ptrdiff_t>(y) * w : nullptr;
        for (std::int32_t x = xa; x <= xb; ++x) {
            const double q = (conic(x, y) + g) / g;
            const bool inner = q <= kInnerScale * kInnerScale;
            const bool ring = q >= 1.69 && q <= 4.0;
            if (!inner && !ring) {
                continue;
            }
            if (ring) {
                ++ringAll;
            }
            if (!rowInside || x < 1 || x > w - 2) {
                if (inner) {
                    return false; // the pupil itself reaches off the image
                }
                continue;
            }
            const int v = line[x];
            if (inner) {
                if (v >= light) {
                    innerLid += v < bright ? 1 : 0;
                    continue;
                }
                ++innerCount;
                innerSum += v;
                innerDark += v <= threshold ? 1 : 0;
            } else {
                ++ringInside;
                if (v >= bright) {
                    continue;
                }
                ++ringCount;
                ringSum += v;
                if (v <= threshold) {
                    ++ringDark;
                    ++darkByOctant[octantOf(x - cx, y - cy)];
                }
            }
        }
    }
    if (innerCount < kMinInnerPixels || ringCount == 0 || ringInside < kMinRingInside * ringAll ||
        innerLid > kMaxInnerLid * (innerCount + innerLid)) {
        return false;
    }
    const double innerMean = static_cast<double>(innerSum) / innerCount;
    const double ringMean = static_cast<double>(ringSum) / ringCount;
    // Lashes and lid shadows run through a dark patch, dark on opposite sides of it; a lid
    // with dark lashes over a pupil lies on one side only. Quarters overlap by an
    // eighth, so that a band between two eighths is seen.
    for (int k = 0; k < 8; ++k) {
        const std::int32_t one = darkByOctant[k] + darkByOctant[(k + 1) & 7];
        const std::int32_t other = darkByOctant[(k + 4) & 7] + darkByOctant[(k + 5) & 7];
        if (std::min(one, other) >= kMaxOppositeDark && throughCentre(darkByOctant, k)) {
            return false;
        }
    }
    contrast = ringMean - innerMean;
    return innerDark >= kMinInnerDark * innerCount && contrast >= kMinContrast &&
           ringDark <= kMaxRingDark * ringCount;
}

} // namespace ocu
