// SPDX-License-Identifier: GPL-3.0-or-later
// The simulated eye's scenario, geometry and renderer.
#include "platform/camera_sdk/simulated_eye.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "platform/kernel/numbers.h"

namespace ocu::platform {

namespace {

constexpr double kDeg = kRadPerDeg;

// Grid of fixation targets, degrees.
constexpr double kTargetStep = 15.0;

// Blink profile, seconds: lids close, stay closed, reopen.
constexpr double kBlinkClose = 0.06;
constexpr double kBlinkClosed = 0.05;
constexpr double kBlinkOpen = 0.12;
constexpr double kBlinkDuration = kBlinkClose + kBlinkClosed + kBlinkOpen;

// Radiance values above this are all saturated after any plausible gain.
constexpr int kLevels = 1024;

std::uint64_t splitMix(std::uint64_t& state)
{
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

// Uniform in [lo, hi), from raw bits so that the scenario does not depend on how a
// standard library implements its distributions.
double uniform(std::uint64_t& state, double lo, double hi)
{
    const double u = static_cast<double>(splitMix(state) >> 11) * 0x1.0p-53;
    return lo + (hi - lo) * u;
}

// Standard normal values, drawn once; the renderer indexes them with random bits.
const std::array<float, 4096>& gaussTable()
{
    static const std::array<float, 4096> table = [] {
        std::array<float, 4096> t{};
        std::uint64_t state = 12345;
        for (std::size_t i = 0; i < t.size(); i += 2) {
            const double u1 = uniform(state, 1e-12, 1.0);
            const double u2 = uniform(state, 0.0, 1.0);
            const double r = std::sqrt(-2.0 * std::log(u1));
            t[i] = static_cast<float>(r * std::cos(2.0 * kPi * u2));
            t[i + 1] = static_cast<float>(r * std::sin(2.0 * kPi * u2));
        }
        return t;
    }();
    return table;
}

double minimumJerk(double tau)
{
    return tau * tau * tau * (10.0 + tau * (-15.0 + 6.0 * tau));
}

// Everything the truth and the renderer derive from a state, in sensor pixels.
struct Geometry
{
    double ex = 0.0, ey = 0.0, ez = 1.0;
    double cx = 0.0, cy = 0.0; // eyeball centre with head drift
    double px = 0.0, py = 0.0; // pupil centre
    double majorDirX = 1.0, majorDirY = 0.0;
    double pupilA = 0.0, pupilB = 0.0; // semi-axes, major along majorDir
    double irisA = 0.0, irisB = 0.0;
    double rx = 0.0, ry = 0.0, rr = 0.0; // reflection centre and radius
    double lidCx = 0.0, cornerY = 0.0, apexU = 0.0, apexL = 0.0, lidHalfWidth = 1.0;

    double upperLid(double x) const { return cornerY + (apexU - cornerY) * lidWeight(x); }
    double lowerLid(double x) const { return cornerY + (apexL - cornerY) * lidWeight(x); }
    double lidWeight(double x) const
    {
        const double u = (x - lidCx) / lidHalfWidth;
        return u * u < 1.0 ? 1.0 - u * u : 0.0;
    }
    bool betweenLids(double x, double y) const { return y > upperLid(x) && y < lowerLid(x); }
};

Geometry makeGeometry(const EyeScene& s, const EyeState& st)
{
    Geometry g;
    const double tx = std::tan(st.gazeHDeg * kDeg);
    const double ty = std::tan(st.gazeVDeg * kDeg);
    const double n = std::sqrt(tx * tx + ty * ty + 1.0);
    g.ex = tx / n;
    g.ey = ty / n;
    g.ez = 1.0 / n;
    g.cx = s.eyeballCenterX + st.headDx;
    g.cy = s.eyeballCenterY + st.headDy;
    g.px = g.cx + s.eyeballRadius * g.ex;
    g.py = g.cy + s.eyeballRadius * g.ey;
    const double radial = std::sqrt(g.ex * g.ex + g.ey * g.ey);
    if (radial > 1e-12) {
        // The minor axis is radial (towards the eyeball centre's image); the major one
        // is perpendicular to it and keeps the disc's full radius.
        g.majorDirX = -g.ey / radial;
        g.majorDirY = g.ex / radial;
    }
    g.pupilA = st.pupilRadius;
    g.pupilB = st.pupilRadius * g.ez;
    if (s.diskDiameterMm > 0.0) {
        // The artificial pupil: a disk facing the camera at the straight-ahead place.
        g.px = g.cx;
        g.py = g.cy;
        g.majorDirX = 1.0;
        g.majorDirY = 0.0;
        g.pupilA = 0.5 * s.diskDiameterMm * s.pixelsPerMm();
        g.pupilB = g.pupilA;
    }
    g.irisA = s.irisRadius;
    g.irisB = s.irisRadius * g.ez;
    g.rx = g.cx + s.reflectionOffsetX + s.reflectionTravel * g.ex + st.reflectionShiftX;
    g.ry = g.cy + s.reflectionOffsetY + s.reflectionTravel * g.ey + st.reflectionShiftY;
    // The reflection's size changes a little with gaze, as it does on a real cornea.
    g.rr = s.reflectionRadius * (1.0 + 0.5 * (1.0 - g.ez) + 0.06 * g.ex);

    g.lidCx = g.cx;
    g.lidHalfWidth = s.lidHalfWidth;
    g.cornerY = g.cy + s.lidCornerY;
    const double openU = g.cy + s.upperLidApex + s.upperLidFollow * s.eyeballRadius * g.ey;
    const double openL = g.cy + s.lowerLidApex + s.lowerLidFollow * s.eyeballRadius * g.ey;
    // In a blink the upper lid travels most of the way down to meet the lower one.
    const double meet = openL - 0.2 * (openL - openU);
    const double o = std::clamp(st.lidOpening, 0.0, 1.0);
    g.apexU = meet + o * (openU - meet);
    g.apexL = meet + o * (openL - meet);
    return g;
}

// Sensor coordinate of output pixel 0 and the step per output pixel along one axis.
struct Axis
{
    double origin = 0.0;
    double step = 1.0;
    double toOutput(double sensor) const { return (sensor - origin) / step; }
};

Axis makeAxis(std::int32_t offset, std::int32_t binning)
{
    const double b = binning < 1 ? 1.0 : static_cast<double>(binning);
    // A binned pixel covers b sensor pixels; it is sampled at their middle.
    return {static_cast<double>(offset) * b + (b - 1.0) / 2.0, b};
}

// Quadratic form q(dx, dy) = a dx^2 + b dx dy + c dy^2 of an ellipse, 1 on its outline.
struct Quadric
{
    double a = 0.0, b = 0.0, c = 0.0;
};

Quadric ellipseQuadric(double dirX, double dirY, double major, double minor)
{
    const double ia = 1.0 / (major * major);
    const double ib = 1.0 / (minor * minor);
    return {dirX * dirX * ia + dirY * dirY * ib, 2.0 * dirX * dirY * (ia - ib),
            dirY * dirY * ia + dirX * dirX * ib};
}

double ramp(double t, double halfWidth)
{
    // 1 well inside (t < -halfWidth), 0 well outside, linear and point-symmetric about
    // t = 0 in between, so that a blurred edge keeps the outline where it was.
    return std::clamp(0.5 - t / (2.0 * halfWidth), 0.0, 1.0);
}

} // namespace

EyeScene EyeScene::scaled(double factor) const
{
    EyeScene s = *this;
    for (double* v :
         {&s.eyeballCenterX, &s.eyeballCenterY, &s.eyeballRadius, &s.irisRadius, &s.pupilRadiusMin,
          &s.pupilRadiusMax, &s.reflectionOffsetX, &s.reflectionOffsetY, &s.reflectionTravel,
          &s.reflectionRadius, &s.lidHalfWidth, &s.lidCornerY, &s.upperLidApex, &s.lowerLidApex}) {
        *v *= factor;
    }
    return s;
}

EyeTruth eyeTruth(const EyeScene& scene, const EyeState& state, const RenderRegion& region)
{
    const Geometry g = makeGeometry(scene, state);
    const Axis ax = makeAxis(region.offsetX, region.binningH);
    const Axis ay = makeAxis(region.offsetY, region.binningV);

    EyeTruth t;
    t.gazeHDeg = state.gazeHDeg;
    t.gazeVDeg = state.gazeVDeg;
    t.eyeVector[0] = g.ex;
    t.eyeVector[1] = g.ey;
    t.eyeVector[2] = g.ez;
    t.pupilCenterX = ax.toOutput(g.px);
    t.pupilCenterY = ay.toOutput(g.py);

    // The ellipse in output pixels: the sensor ellipse's axes scaled per axis by the
    // binning. Its semi-axes are the singular values of M = S [a u, b v].
    const double m00 = g.pupilA * g.majorDirX / ax.step;
    const double m10 = g.pupilA * g.majorDirY / ay.step;
    const double m01 = -g.pupilB * g.majorDirY / ax.step;
    const double m11 = g.pupilB * g.majorDirX / ay.step;
    const double p = m00 * m00 + m01 * m01;
    const double q = m00 * m10 + m01 * m11;
    const double r = m10 * m10 + m11 * m11;
    const double mean = 0.5 * (p + r);
    const double diff = std::sqrt(0.25 * (p - r) * (p - r) + q * q);
    t.pupilMajor = std::sqrt(mean + diff);
    t.pupilMinor = std::sqrt(std::max(0.0, mean - diff));
    double angle = diff > 1e-12 ? 0.5 * std::atan2(2.0 * q, p - r) : 0.0;
    if (angle < 0.0) {
        angle += kPi;
    }
    if (angle >= kPi) {
        angle -= kPi;
    }
    t.pupilAngleRad = angle;

    t.reflectionCenterX = ax.toOutput(g.rx);
    t.reflectionCenterY = ay.toOutput(g.ry);
    t.reflectionRadius = g.rr / ax.step;
    t.reflectionVisible = g.betweenLids(g.rx, g.ry);
    t.eyeOpen = g.betweenLids(g.px, g.py);
    for (int k = 0; k < 72 && !t.pupilCutByLid; ++k) {
        const double phi = 2.0 * kPi * k / 72.0;
        const double x =
            g.px + g.pupilA * std::cos(phi) * g.majorDirX - g.pupilB * std::sin(phi) * g.majorDirY;
        const double y =
            g.py + g.pupilA * std::cos(phi) * g.majorDirY + g.pupilB * std::sin(phi) * g.majorDirX;
        t.pupilCutByLid = !g.betweenLids(x, y);
    }
    // Equal-area samples of the disc: rings at the square roots of even steps of the
    // radius squared, 32 directions each.
    int visible = 0;
    constexpr int kRings = 12;
    constexpr int kDirections = 32;
    for (int ring = 0; ring < kRings; ++ring) {
        const double rho = std::sqrt((ring + 0.5) / kRings);
        for (int k = 0; k < kDirections; ++k) {
            const double phi = 2.0 * kPi * (k + 0.5 * (ring % 2)) / kDirections;
            const double u = rho * g.pupilA * std::cos(phi);
            const double v = rho * g.pupilB * std::sin(phi);
            visible += g.betweenLids(g.px + u * g.majorDirX - v * g.majorDirY,
                                     g.py + u * g.majorDirY + v * g.majorDirX);
        }
    }
    t.pupilVisibleFraction = static_cast<double>(visible) / (kRings * kDirections);
    t.lidOpening = std::clamp(state.lidOpening, 0.0, 1.0);
    t.eyeballCenterX = ax.toOutput(g.cx);
    t.eyeballCenterY = ay.toOutput(g.cy);
    t.eyeballRadius = scene.eyeballRadius / ax.step;
    t.mmPerPixel = ax.step / scene.pixelsPerMm();
    t.pupilDiameterMm = 2.0 * g.pupilA / scene.pixelsPerMm();
    return t;
}

EyeTruth renderEye(const EyeScene& scene, const EyeState& state, const RenderRegion& region,
                   const SensorResponse& sensor, std::uint64_t noiseSeed, std::uint8_t* pixels,
                   std::int32_t stride)
{
    const EyeTruth truth = eyeTruth(scene, state, region);
    if (region.width <= 0 || region.height <= 0 || pixels == nullptr) {
        return truth;
    }
    const Geometry g = makeGeometry(scene, state);
    const Axis ax = makeAxis(region.offsetX, region.binningH);
    const Axis ay = makeAxis(region.offsetY, region.binningV);

    // Sensor response as tables: noise spread by signal level, and grey level out by
    // signal level (black level, gamma, saturation).
    const double exposure = std::max(0.0, sensor.exposureUs) / 1000.0;
    const double gain = std::pow(10.0, sensor.gainDb / 20.0);
    const double black = sensor.blackLevelPercent * 2.55;
    const double invGamma = 1.0 / std::clamp(sensor.gamma, 0.1, 10.0);
    std::array<std::uint8_t, kLevels> out{};
    std::array<float, kLevels> sigma{};
    for (int k = 0; k < kLevels; ++k) {
        const double v = std::clamp((k + black) / 255.0, 0.0, 1.0);
        out[static_cast<std::size_t>(k)] =
            static_cast<std::uint8_t>(std::lround(255.0 * std::pow(v, invGamma)));
        // Read noise of one grey level plus shot noise growing with the signal.
        sigma[static_cast<std::size_t>(k)] =
            sensor.noise ? static_cast<float>(gain * std::sqrt(1.0 + 0.025 * k)) : 0.0f;
    }
    const std::array<float, 4096>& gauss = gaussTable();
    std::uint64_t seedState = noiseSeed;
    std::uint64_t rnd = splitMix(seedState) | 1u;
    std::uint64_t bits = 0;
    int bitsLeft = 0;

    const Quadric pupilQ = ellipseQuadric(g.majorDirX, g.majorDirY, g.pupilA, g.pupilB);
    const Quadric irisQ = ellipseQuadric(g.majorDirX, g.majorDirY, g.irisA, g.irisB);
    // Scale from (q - 1) to pixels near the outline: d ~ (sqrt(q) - 1) r ~ (q - 1) r / 2.
    const double pupilScale = 0.5 * std::sqrt(g.pupilA * g.pupilB);
    const double irisScale = 0.5 * std::sqrt(g.irisA * g.irisB);
    const double defocus = std::max(0.0, state.defocusPx);
    const double pupilBlur = scene.pupilEdgeBlur + defocus;
    const double irisBlur = scene.irisEdgeBlur + defocus;
    const double reflBlur = 0.8 + defocus;
    const double irisBox = scene.irisRadius + 2.0 * irisBlur + 1.0;
    const double reflBox = g.rr + 2.0 * reflBlur + 0.4;
    const double lidBlur = scene.lidEdgeBlur + defocus;
    const double lashWidth = 4.0 * scene.lidEdgeBlur + 2.0 * defocus + 2.0;
    const bool disk = scene.diskDiameterMm > 0.0;
    // The artificial pupil's card is printed in the iris's grey around the disk, so that
    // the detector finds the disk's edge at the same place on the blur as the pupil's.
    const double cardGrey = 0.5 * (scene.irisGreyInner + scene.irisGreyOuter);
    const double skinFalloffX = 1.0 / (4.0 * scene.eyeballRadius);
    const double skinFalloffY = 1.0 / (3.0 * scene.eyeballRadius);

    // Column terms (lid heights, skin shading) are computed once per block of columns
    // into stack arrays, so that the renderer allocates nothing.
    constexpr std::int32_t kBlock = 512;
    std::array<double, kBlock> upperCol{};
    std::array<double, kBlock> lowerCol{};
    std::array<double, kBlock> skinCol{};
    std::array<double, kBlock> lidCol{};
    std::array<double, kBlock> lashCol{};
    for (std::int32_t i0 = 0; i0 < region.width; i0 += kBlock) {
        const std::int32_t i1 = std::min(region.width, i0 + kBlock);
        for (std::int32_t i = i0; i < i1; ++i) {
            const double sx = ax.origin + ax.step * i;
            const double dxS = (sx - g.cx) * skinFalloffX;
            const auto c = static_cast<std::size_t>(i - i0);
            skinCol[c] = -25.0 * dxS * dxS;
            lidCol[c] = g.lidWeight(sx);
            upperCol[c] = g.cornerY + (g.apexU - g.cornerY) * lidCol[c];
            lowerCol[c] = g.cornerY + (g.apexL - g.cornerY) * lidCol[c];
            lashCol[c] = scene.lidEdgeGrey;
            if (scene.lashGrey >= 0.0) {
                // Upper lashes: dark strands about 3 sensor pixels apart, irregularly
                // spaced, with lighter gaps between them.
                const double phase = 2.0 * kPi * sx / 3.2 + 0.8 * std::sin(sx / 5.3);
                const double strand = std::clamp(0.5 + std::cos(phase), 0.0, 1.0);
                lashCol[c] += (scene.lashGrey - scene.lidEdgeGrey) * strand;
            }
        }
        for (std::int32_t j = 0; j < region.height; ++j) {
            const double sy = ay.origin + ay.step * j;
            std::uint8_t* row = pixels + static_cast<std::ptrdiff_t>(j) * stride;
            const double dyS = (sy - g.cy) * skinFalloffY;
            const double skinRow = scene.skinGrey - 15.0 * dyS * dyS;
            const double dyP = sy - g.py;
            const bool irisRow = std::abs(dyP) <= irisBox;
            const double dyR = sy - g.ry;
            const bool reflRow = std::abs(dyR) <= reflBox;
            for (std::int32_t i = i0; i < i1; ++i) {
                const auto c = static_cast<std::size_t>(i - i0);
                const double sx = ax.origin + ax.step * i;
                const double skin = skinRow + skinCol[c];
                const double lidW = lidCol[c];
                const double inside = std::min(sy - upperCol[c], lowerCol[c] - sy);
                const double lashGrey =
                    sy - upperCol[c] < lowerCol[c] - sy ? lashCol[c] : scene.lidEdgeGrey;
                double v;
                if (disk) {
                    const double dxP = sx - g.px;
                    const double qp =
                        pupilQ.a * dxP * dxP + pupilQ.b * dxP * dyP + pupilQ.c * dyP * dyP;
                    const double ap = ramp((qp - 1.0) * pupilScale, pupilBlur);
                    v = ap * scene.pupilGrey + (1.0 - ap) * cardGrey;
                } else if (lidW <= 0.0 || inside <= -lashWidth - lidBlur) {
                    // Beyond the corners the lids have met: skin only.
                    v = skin;
                } else {
                    double eye = scene.scleraGrey - 50.0 * (1.0 - lidW);
                    const double dxP = sx - g.px;
                    if (irisRow && std::abs(dxP) <= irisBox) {
                        const double qi =
                            irisQ.a * dxP * dxP + irisQ.b * dxP * dyP + irisQ.c * dyP * dyP;
                        const double ai = ramp((qi - 1.0) * irisScale, irisBlur);
                        if (ai > 0.0) {
                            const double qp =
                                pupilQ.a * dxP * dxP + pupilQ.b * dxP * dyP + pupilQ.c * dyP * dyP;
                            const double ap = ramp((qp - 1.0) * pupilScale, pupilBlur);
                            const double iris =
                                scene.irisGreyInner +
                                (scene.irisGreyOuter - scene.irisGreyInner) * std::min(qi, 1.0);
                            const double inner = ap * scene.pupilGrey + (1.0 - ap) * iris;
                            eye = ai * inner + (1.0 - ai) * eye;
                        }
                    }
                    const double dxR = sx - g.rx;
                    if (reflRow && std::abs(dxR) <= reflBox) {
                        const double d = std::sqrt(dxR * dxR + dyR * dyR) - g.rr;
                        const double ar = ramp(d, reflBlur);
                        eye = ar * scene.reflectionGrey + (1.0 - ar) * eye;
                    }
                    if (inside >= lidBlur) {
                        v = eye;
                    } else if (inside >= -lidBlur) {
                        const double al = ramp(-inside, lidBlur);
                        v = al * eye + (1.0 - al) * lashGrey;
                    } else if (inside >= -lashWidth + lidBlur) {
                        v = lashGrey;
                    } else {
                        const double as = ramp(-inside - lashWidth, lidBlur);
                        v = as * lashGrey + (1.0 - as) * skin;
                    }
                }
                const double preGain = v * exposure;
                const double signal = preGain * gain;
                // Far from the eye (the corners of a large region) the skin shading goes
                // below black: the noise table has no negative level.
                const int level = static_cast<int>(std::clamp(preGain, 0.0, kLevels - 1.0));
                double noisy = signal;
                if (sensor.noise) {
                    if (bitsLeft == 0) {
                        rnd ^= rnd >> 12;
                        rnd ^= rnd << 25;
                        rnd ^= rnd >> 27;
                        bits = rnd * 0x2545f4914f6cdd1dULL;
                        bitsLeft = 5;
                    }
                    noisy += gauss[bits & 4095u] * sigma[static_cast<std::size_t>(level)];
                    bits >>= 12;
                    --bitsLeft;
                }
                const int k = static_cast<int>(std::clamp(noisy + 0.5, 0.0, kLevels - 1.0));
                row[i] = out[static_cast<std::size_t>(k)];
            }
        }
    }
    return truth;
}

SimulatedEye::SimulatedEye(const EyeScenarioOptions& scenarioOptions) : opts(scenarioOptions)
{
    std::uint64_t state = opts.seed * 0x9e3779b97f4a7c15ULL + 0x632be59bd9b4e019ULL;
    // Fixations and saccades. Targets are numbered 0..8 row by row; start at the middle.
    int target = 4;
    double t = 0.0;
    double h = 0.0;
    double v = 0.0;
    while (t < kDurationSeconds) {
        const double fixation = uniform(state, 0.35, 0.9);
        // Slow drift within a fixation, a few tenths of a degree.
        const double driftH = uniform(state, -0.3, 0.3);
        const double driftV = uniform(state, -0.3, 0.3);
        gaze.push_back({t, t + fixation, h, v, h + driftH, v + driftV, false});
        t += fixation;
        h += driftH;
        v += driftV;
        int next = target;
        while (next == target) {
            next = static_cast<int>(uniform(state, 0.0, 9.0));
        }
        target = std::min(next, 8);
        const double toH = (target % 3 - 1) * kTargetStep + uniform(state, -0.4, 0.4);
        const double toV = (target / 3 - 1) * kTargetStep + uniform(state, -0.4, 0.4);
        const double amplitude = std::hypot(toH - h, toV - v);
        // Saccade duration grows with amplitude (about 2 ms per degree plus 21 ms).
        const double duration = 0.021 + 0.0022 * amplitude;
        gaze.push_back({t, t + duration, h, v, toH, toV, true});
        t += duration;
        h = toH;
        v = toV;
    }
    double b = uniform(state, 1.5, 3.0);
    while (b < kDurationSeconds) {
        blinks.push_back({b});
        b += kBlinkDuration + uniform(state, 2.5, 5.5);
    }
    pupilPhase[0] = uniform(state, 0.0, 2.0 * kPi);
    pupilPhase[1] = uniform(state, 0.0, 2.0 * kPi);
    driftPhase[0] = uniform(state, 0.0, 2.0 * kPi);
    driftPhase[1] = uniform(state, 0.0, 2.0 * kPi);
}

EyeState SimulatedEye::stateAt(double seconds) const
{
    double t = std::fmod(seconds, kDurationSeconds);
    if (!(t >= 0.0)) {
        t = 0.0;
    }
    EyeState s;
    auto seg = std::upper_bound(gaze.begin(), gaze.end(), t,
                                [](double x, const GazeSegment& g) { return x < g.start; });
    const GazeSegment& g = *(seg == gaze.begin() ? seg : seg - 1);
    const double tau = std::clamp((t - g.start) / (g.end - g.start), 0.0, 1.0);
    const double f = g.saccade ? minimumJerk(tau) : tau;
    s.gazeHDeg = g.fromH + (g.toH - g.fromH) * f;
    s.gazeVDeg = g.fromV + (g.toV - g.fromV) * f;

    auto bl = std::upper_bound(blinks.begin(), blinks.end(), t,
                               [](double x, const Blink& k) { return x < k.start; });
    s.lidOpening = 1.0;
    if (bl != blinks.begin()) {
        const double u = t - (bl - 1)->start;
        if (u < kBlinkClose) {
            s.lidOpening = 1.0 - u / kBlinkClose;
        } else if (u < kBlinkClose + kBlinkClosed) {
            s.lidOpening = 0.0;
        } else if (u < kBlinkDuration) {
            s.lidOpening = (u - kBlinkClose - kBlinkClosed) / kBlinkOpen;
        }
    }

    const EyeScene& sc = opts.scene;
    const double mid = 0.5 * (sc.pupilRadiusMin + sc.pupilRadiusMax);
    const double amp = 0.5 * (sc.pupilRadiusMax - sc.pupilRadiusMin);
    s.pupilRadius = mid + amp * (0.6 * std::sin(2.0 * kPi * t / 9.0 + pupilPhase[0]) +
                                 0.4 * std::sin(2.0 * kPi * t / 23.0 + pupilPhase[1]));
    s.headDx = opts.headDriftPx * std::sin(2.0 * kPi * t / 47.0 + driftPhase[0]);
    s.headDy = 0.6 * opts.headDriftPx * std::sin(2.0 * kPi * t / 61.0 + driftPhase[1]);
    return s;
}

EyeTruth SimulatedEye::truthAt(double seconds, const RenderRegion& region) const
{
    EyeTruth t = eyeTruth(opts.scene, stateAt(seconds), region);
    t.timeSeconds = seconds;
    return t;
}

EyeTruth SimulatedEye::renderAt(double seconds, const RenderRegion& region, std::uint8_t* pixels,
                                const SensorResponse& sensor) const
{
    std::uint64_t seed = opts.seed ^ static_cast<std::uint64_t>(std::llround(seconds * 1e9));
    EyeTruth t = renderEye(opts.scene, stateAt(seconds), region, sensor, splitMix(seed), pixels,
                           region.width);
    t.timeSeconds = seconds;
    return t;
}

EyeTruth SimulatedEye::renderFrame(std::int64_t frameIndex, double frameRateHz,
                                   const RenderRegion& region, std::uint8_t* pixels,
                                   const SensorResponse& sensor) const
{
    const double rate = frameRateHz > 0.0 ? frameRateHz : 500.0;
    return renderAt(static_cast<double>(frameIndex) / rate, region, pixels, sensor);
}

} // namespace ocu::platform
