// SPDX-License-Identifier: GPL-3.0-or-later
// The three gaze transforms: image measurements (pixels) to a unit eye vector and
// from it to camera and object angles (degrees). The live transforms are stored in
// ImgProc_Parameter; each frame and each OutputSample carries copies.
#pragma once

#include "gaze_model/eye_features.h"

#include <array>
#include <cstdint>
#include <span>

namespace ocu {

using Vec3 = std::array<double, 3>;

struct XY_double
{
    double x = 0.0;
    double y = 0.0;
};

// One calibration target's record (filled by calibration; the obj* fields describe the
// target itself).
struct PointData
{
    double pcx = 0.0; // pupil centre, pixels
    double pcy = 0.0;
    double rpx = 0.0; // reflection centre, pixels
    double rpy = 0.0;
    double pas = 0.0;  // pupil minor semi-axis, pixels
    double pal = 0.0;  // pupil major semi-axis, pixels
    double pss = 0.0;  // slope of the pupil's minor axis
    double psl = 0.0;  // slope of the pupil's major axis
    double objx = 0.0; // target position
    double objy = 0.0;
    double objz = 0.0;
    double objax = 0.0; // target angles, degrees
    double objay = 0.0;
    std::int32_t num = 0;
};

// Base of the three transforms. Plain value objects: copies assign every field.
// mode: output unit (0 pixels, 1 camera angles, 2 object angles).
// mode_enabled: calibration level (0 none, 1 eyeball model, 2/3/4 one/two/three+ targets).
class trans_param
{
public:
    std::array<double, 9> tr{}; // row-major object matrix, used at mode_enabled 4
    double exprate = 0.0;       // scale of the 2-D object map (mode_enabled 2, 3)
    double offset_ax = 0.0;     // camera angles subtracted before scaling
    double offset_ay = 0.0;
    double rotation_cos = 1.0;
    double rotation_sin = 0.0;
    double origin_ax = 0.0; // not stored: object angles added after the rotation
    double origin_ay = 0.0;
    std::int32_t mode = 0;
    std::int32_t mode_enabled = 0;

    virtual void clear();
    // Eye vector of one frame. False, with v untouched, when the inputs allow none.
    virtual bool eyeVector(const PupilEllipse& pupil, const ReflectionSpot& reflection,
                           Vec3& v) const = 0;
    // The same from a stored calibration point; fails only for a zero radius.
    virtual bool eyeVectorFromPoint(const PointData& point, Vec3& v) const = 0;

    // Two-dimensional object map from camera angles (with Flip applied). Fails below
    // mode_enabled 2; does nothing and succeeds at 4 and above.
    bool cameraToObject(const XY_double& camera, XY_double& object) const;
    // Matrix object map; fails when the third row of tr is orthogonal to v.
    bool vectorToObject(const Vec3& v, XY_double& object) const;

    // Target calibration (defined in the gaze library). `points` holds one averaged
    // calibration point per target in row order; the first is the reference point.
    // fitObject fits the object map for one (level 2), two (3) or three and more (4)
    // targets and raises mode_enabled only on success. Needs mode_enabled >= 1.
    bool fitObject(std::span<const PointData> points, const XY_double& flip);
    // Least-squares matrix from eye vectors to unit target directions, into tr. On
    // failure tr is all zero.
    bool fitMatrix(std::span<const PointData> points);

protected:
    trans_param() = default;
    trans_param(const trans_param&) = default;
    trans_param& operator=(const trans_param&) = default;
    ~trans_param() = default;
};

// Pupil centre against the fixed eyeball centre (ox, oy) with radius R.
class pc_param final : public trans_param
{
public:
    double ox = 0.0;
    double oy = 0.0;
    double radius = 0.0;
    double radius_sd = 0.0; // not stored

    void clear() override;
    bool eyeVector(const PupilEllipse& pupil, const ReflectionSpot& reflection,
                   Vec3& v) const override;
    bool eyeVectorFromPoint(const PointData& point, Vec3& v) const override;
};

// Pupil centre against the reflection shifted by (offx, offy); radius pcl.
class pr_param final : public trans_param
{
public:
    double offx = 0.0;
    double offy = 0.0;
    double pcl = 0.0;
    double radius_sd = 0.0; // not stored

    void clear() override;
    bool eyeVector(const PupilEllipse& pupil, const ReflectionSpot& reflection,
                   Vec3& v) const override;
    bool eyeVectorFromPoint(const PointData& point, Vec3& v) const override;
};

// Reflection centre against the eyeball centre; radius of the reflection's own circle.
class rc_param final : public trans_param
{
public:
    double ox = 0.0;
    double oy = 0.0;
    double radius = 0.0;
    double radius_sd = 0.0; // not stored
    double offx = 0.0;
    double offy = 0.0;

    void clear() override;
    bool eyeVector(const PupilEllipse& pupil, const ReflectionSpot& reflection,
                   Vec3& v) const override;
    bool eyeVectorFromPoint(const PointData& point, Vec3& v) const override;
};

// Inverse of a row-major 3x3 matrix (adjugate over determinant). Fails, with `out`
// zeroed, when |det| <= 1e-4. Defined in the gaze library.
bool invert3x3(const std::array<double, 9>& in, std::array<double, 9>& out);

// Camera angles of an eye vector, degrees, each multiplied by its flip factor.
XY_double cameraAngles(const Vec3& v, const XY_double& flip);

// One method's result for one frame; all zero when the method produced nothing.
struct MethodGaze
{
    Vec3 vec{};
    XY_double cam;
    XY_double obj;
};

// Evaluates a transform in the fixed order: vector, camera angles, then the object map
// that mode_enabled selects. A failing vector leaves everything zero; a failing object
// map leaves the object angles zero.
MethodGaze evaluateTransform(const trans_param& transform, const PupilEllipse& pupil,
                             const ReflectionSpot& reflection, const XY_double& flip);
// The same for a stored calibration point.
MethodGaze evaluateTransformAtPoint(const trans_param& transform, const PointData& point,
                                    const XY_double& flip);

} // namespace ocu
