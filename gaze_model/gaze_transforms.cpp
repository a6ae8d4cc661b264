// SPDX-License-Identifier: GPL-3.0-or-later
// Eye vectors and angles of the three gaze transforms.
#include "gaze_model/gaze_transforms.h"

#include <cmath>

#include "platform/kernel/numbers.h"

namespace ocu {
namespace {

using platform::kDegPerRad;

// z points towards the camera. The absolute value lets points beyond the sphere's
// outline still give a vector (z = sqrt(x^2 + y^2 - 1)).
Vec3 unitVector(double x, double y)
{
    // Inside the outline the result has length 1: x = 0.6, y = 0 gives z = 0.8. Beyond it the
    // length exceeds 1: x = 1.25, y = 0 gives z = 0.75. The angle code takes atan2 of component
    // ratios, so length does not affect it.
    return {x, y, std::sqrt(std::fabs(1.0 - x * x - y * y))};
}

} // namespace

// Cosine 1 with sine 0 is the identity rotation. Level 0 makes cameraToObject fail, and the zero
// matrix makes vectorToObject fail.
void trans_param::clear()
{
    tr.fill(0.0);
    exprate = 0.0;
    offset_ax = 0.0;
    offset_ay = 0.0;
    rotation_cos = 1.0;
    rotation_sin = 0.0;
    origin_ax = 0.0;
    origin_ay = 0.0;
    mode = 0;
    mode_enabled = 0;
}

bool trans_param::cameraToObject(const XY_double& camera, XY_double& object) const
{
    if (mode_enabled < 2) {
        return false;
    }
    // Success here leaves object unwritten, so completeGaze sends level 4 to vectorToObject
    // instead.
    if (mode_enabled >= 4) {
        return true;
    }
    // Shift and scale come before the rotation. With offsets 0, exprate 2 and camera (4, 3), a = 8
    // and b = 6; cosine 0 and sine 1 turn that into (-6, 8), to which the origin is added.
    const double a = (camera.x - offset_ax) * exprate;
    const double b = (camera.y - offset_ay) * exprate;
    object.x = a * rotation_cos - b * rotation_sin + origin_ax;
    object.y = b * rotation_cos + a * rotation_sin + origin_ay;
    return true;
}

bool trans_param::vectorToObject(const Vec3& v, XY_double& object) const
{
    // An all-zero tr gives d = 0 for any vector, so a cleared or failed matrix is refused here and
    // object stays untouched.
    const double d = tr[6] * v[0] + tr[7] * v[1] + tr[8] * v[2];
    if (d == 0.0) {
        return false;
    }
    const double h = tr[0] * v[0] + tr[1] * v[1] + tr[2] * v[2];
    const double w = tr[3] * v[0] + tr[4] * v[1] + tr[5] * v[2];
    object.x = std::atan2(h, d) * kDegPerRad;
    object.y = std::atan2(w, d) * kDegPerRad;
    return true;
}

void pc_param::clear()
{
    // The qualified call runs the base version; an unqualified one would dispatch back to this
    // override and recurse.
    trans_param::clear();
    ox = 0.0;
    oy = 0.0;
    radius = 0.0;
    radius_sd = 0.0;
}

bool pc_param::eyeVector(const PupilEllipse& pupil, const ReflectionSpot&, Vec3& v) const
{
    if (radius == 0.0 || pupil.extentX == 0.0) {
        return false;
    }
    v = unitVector((pupil.centerX - ox) / radius, (pupil.centerY - oy) / radius);
    return true;
}

bool pc_param::eyeVectorFromPoint(const PointData& point, Vec3& v) const
{
    // A stored point has no found marker like extentX, so only the divisor is checked.
    if (radius == 0.0) {
        return false;
    }
    v = unitVector((point.pcx - ox) / radius, (point.pcy - oy) / radius);
    return true;
}

void pr_param::clear()
{
    trans_param::clear();
    offx = 0.0;
    offy = 0.0;
    pcl = 0.0;
    radius_sd = 0.0;
}

bool pr_param::eyeVector(const PupilEllipse& pupil, const ReflectionSpot& reflection, Vec3& v) const
{
    if (pcl == 0.0 || pupil.extentX == 0.0 || reflection.width == 0.0) {
        return false;
    }
    // Only the difference of the centres enters, so a shift common to pupil and reflection leaves
    // the vector unchanged.
    v = unitVector((pupil.centerX - reflection.centerX + offx) / pcl,
                   (pupil.centerY - reflection.centerY + offy) / pcl);
    return true;
}

bool pr_param::eyeVectorFromPoint(const PointData& point, Vec3& v) const
{
    if (pcl == 0.0) {
        return false;
    }
    v = unitVector((point.pcx - point.rpx + offx) / pcl, (point.pcy - point.rpy + offy) / pcl);
    return true;
}

void rc_param::clear()
{
    trans_param::clear();
    ox = 0.0;
    oy = 0.0;
    radius = 0.0;
    radius_sd = 0.0;
    offx = 0.0;
    offy = 0.0;
}

bool rc_param::eyeVector(const PupilEllipse& pupil, const ReflectionSpot& reflection, Vec3& v) const
{
    // The pupil does not enter the vector, yet a frame without one yields no gaze.
    if (radius == 0.0 || pupil.extentX == 0.0 || reflection.width == 0.0) {
        return false;
    }
    v = unitVector((reflection.centerX - offx - ox) / radius,
                   (reflection.centerY - offy - oy) / radius);
    return true;
}

bool rc_param::eyeVectorFromPoint(const PointData& point, Vec3& v) const
{
    if (radius == 0.0) {
        return false;
    }
    v = unitVector((point.rpx - offx - ox) / radius, (point.rpy - offy - oy) / radius);
    return true;
}

XY_double cameraAngles(const Vec3& v, const XY_double& flip)
{
    // unitVector never returns a negative z, so its angles stay within 90 degrees of the axis
    // before flip is applied: (0.6, 0, 0.8) gives about 36.9 degrees in x.
    return {std::atan2(v[0], v[2]) * kDegPerRad * flip.x,
            std::atan2(v[1], v[2]) * kDegPerRad * flip.y};
}

namespace {

void completeGaze(const trans_param& transform, const XY_double& flip, MethodGaze& gaze)
{
    // The camera angles must come first because levels 2 and 3 map from them, flip included. Level
    // 4 maps the unflipped vector.
    gaze.cam = cameraAngles(gaze.vec, flip);
    XY_double object;
    bool mapped = false;
    if (transform.mode_enabled == 2 || transform.mode_enabled == 3) {
        mapped = transform.cameraToObject(gaze.cam, object);
    } else if (transform.mode_enabled == 4) {
        mapped = transform.vectorToObject(gaze.vec, object);
    }
    if (mapped) {
        gaze.obj = object;
    }
}

} // namespace

MethodGaze evaluateTransform(const trans_param& transform, const PupilEllipse& pupil,
                             const ReflectionSpot& reflection, const XY_double& flip)
{
    MethodGaze gaze;
    // On failure gaze.vec keeps its zeros. A computed vector is never all zero, since x = y = 0
    // gives z = 1.
    if (transform.eyeVector(pupil, reflection, gaze.vec)) {
        completeGaze(transform, flip, gaze);
    }
    return gaze;
}

MethodGaze evaluateTransformAtPoint(const trans_param& transform, const PointData& point,
                                    const XY_double& flip)
{
    MethodGaze gaze;
    if (transform.eyeVectorFromPoint(point, gaze.vec)) {
        completeGaze(transform, flip, gaze);
    }
    return gaze;
}

} // namespace ocu
