// SPDX-License-Identifier: GPL-3.0-or-later
// Target calibration of a transform: the two-dimensional object map, the matrix map
// and the 3x3 inverse they rely on.
#include "gaze_model/gaze_transforms.h"

#include <cmath>

namespace ocu {

bool invert3x3(const std::array<double, 9>& in, std::array<double, 9>& out)
{
    const std::array<double, 9>& a = in;
    // Expanded along the first column.
    const double det = a[0] * (a[4] * a[8] - a[5] * a[7]) - a[3] * (a[1] * a[8] - a[2] * a[7]) +
                       a[6] * (a[1] * a[5] - a[2] * a[4]);
    // Written as !(> limit) so that a NaN determinant fails as well.
    if (!(std::fabs(det) > 1e-4)) {
        out.fill(0.0);
        return false;
    }
    const std::array<double, 9> inverse = {
        (a[4] * a[8] - a[5] * a[7]) / det, (a[2] * a[7] - a[1] * a[8]) / det,
        (a[1] * a[5] - a[2] * a[4]) / det, (a[5] * a[6] - a[3] * a[8]) / det,
        (a[0] * a[8] - a[2] * a[6]) / det, (a[2] * a[3] - a[0] * a[5]) / det,
        (a[3] * a[7] - a[4] * a[6]) / det, (a[1] * a[6] - a[0] * a[7]) / det,
        (a[0] * a[4] - a[1] * a[3]) / det};
    out = inverse; // `in` and `out` may be the same array
    return true;
}

bool trans_param::fitObject(std::span<const PointData> points, const XY_double& flip)
{
    if (points.empty() || mode_enabled < 1) {
        return false;
    }
    const PointData& p = points[0];
    Vec3 v{};
    if (!eyeVectorFromPoint(p, v)) {
        return false;
    }
    const XY_double a = cameraAngles(v, flip);

    // The map is object = R * exprate * (camera - offset) + origin. The origin is not
    // kept in the settings file, so the reference target is folded into the offset and
    // the origin stays 0: the map then gives the reference point its target angles
    // both now and after a restart. With the target straight ahead the offset is just
    // the reference point's camera angles.
    exprate = 1.0;
    rotation_cos = 1.0;
    rotation_sin = 0.0;
    offset_ax = a.x - p.objax;
    offset_ay = a.y - p.objay;
    origin_ax = 0.0;
    origin_ay = 0.0;

    if (points.size() == 1) {
        mode_enabled = 2;
        return true;
    }
    if (points.size() == 2) {
        const PointData& q = points[1];
        Vec3 w{};
        if (!eyeVectorFromPoint(q, w)) {
            return false;
        }
        const XY_double b = cameraAngles(w, flip);
        const double dh = b.x - a.x;
        const double dv = b.y - a.y;
        const double th = q.objax - p.objax;
        const double tv = q.objay - p.objay;
        const double dLength = std::sqrt(dh * dh + dv * dv);
        if (dLength == 0.0) {
            return false;
        }
        const double scale = std::sqrt(th * th + tv * tv) / dLength;
        exprate = scale;
        // Two targets at the same angles give no direction to turn onto; the rotation
        // below would divide by zero.
        if (scale > 10.0 || scale == 0.0) {
            exprate = 1.0;
            return false;
        }
        const double ph = scale * dh;
        const double pv = scale * dv;
        const double d = ph * ph + pv * pv;
        rotation_sin = (tv * ph - th * pv) / d;
        rotation_cos = (th * ph + tv * pv) / d;
        // Offset such that R * exprate * (a - offset) is the reference target.
        offset_ax = a.x - (rotation_cos * p.objax + rotation_sin * p.objay) / scale;
        offset_ay = a.y - (-rotation_sin * p.objax + rotation_cos * p.objay) / scale;
        mode_enabled = 3;
        return true;
    }
    if (!fitMatrix(points)) {
        return false;
    }
    mode_enabled = 4;
    return true;
}

bool trans_param::fitMatrix(std::span<const PointData> points)
{
    tr.fill(0.0);
    if (points.size() < 3) {
        return false;
    }
    std::array<double, 9> a{}; // sum of v * v^T
    std::array<double, 9> b{}; // sum of o * v^T
    int used = 0;
    for (const PointData& p : points) {
        Vec3 v{};
        if (!eyeVectorFromPoint(p, v)) {
            break;
        }
        const double length = std::sqrt(p.objx * p.objx + p.objy * p.objy + p.objz * p.objz);
        if (length == 0.0) {
            break;
        }
        const Vec3 o = {p.objx / length, p.objy / length, p.objz / length};
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) {
                a[static_cast<std::size_t>(r * 3 + c)] +=
                    v[static_cast<std::size_t>(r)] * v[static_cast<std::size_t>(c)];
                b[static_cast<std::size_t>(r * 3 + c)] +=
                    o[static_cast<std::size_t>(r)] * v[static_cast<std::size_t>(c)];
            }
        }
        ++used;
    }
    if (used < 3) {
        return false;
    }
    std::array<double, 9> aInverse{};
    if (!invert3x3(a, aInverse)) {
        return false;
    }
    // tr = B * A^-1: the least-squares linear map from eye vectors to directions.
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            double sum = 0.0;
            for (int k = 0; k < 3; ++k) {
                sum += b[static_cast<std::size_t>(r * 3 + k)] *
                       aInverse[static_cast<std::size_t>(k * 3 + c)];
            }
            tr[static_cast<std::size_t>(r * 3 + c)] = sum;
        }
    }
    std::array<double, 9> check{};
    if (!invert3x3(tr, check)) {
        tr.fill(0.0);
        return false;
    }
    return true;
}

} // namespace ocu
