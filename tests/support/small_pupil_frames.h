// SPDX-License-Identifier: GPL-3.0-or-later
// Rendered 320 x 240 eye frames with small pupils (semi-minor axis 4 to 12 pixels), for
// the small-pupil tests and the accuracy table: the eye at a random scale, head position
// and gaze, the reflection often on or next to the pupil, lids partly over it, dark
// lashes, defocus, exposure, gain and noise; and closed eyes drawn the same way. Each
// frame is determined by its index alone.
#pragma once

#include "imaging/detection_paths.h"
#include "imaging/frame_record.h"
#include "platform/camera_sdk/simulated_eye.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace ocu::testing {

inline constexpr std::int32_t kSmallPupilWidth = 320;
inline constexpr std::int32_t kSmallPupilHeight = 240;
// An open frame counts towards "found" when lids cover at most this share of the pupil.
inline constexpr double kMostlyVisible = 0.75;

struct SmallPupilCase
{
    platform::EyeScene scene;
    platform::EyeState state;
    platform::RenderRegion region;
    platform::SensorResponse sensor;
    std::uint64_t noiseSeed = 0;
};

class CaseRandom
{
public:
    explicit CaseRandom(std::uint64_t seed) : state(seed * 0x9e3779b97f4a7c15ULL + 0x1234567ULL) {}

    double uniform(double lo, double hi)
    {
        std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        z ^= z >> 31;
        return lo + (hi - lo) * (static_cast<double>(z >> 11) * 0x1.0p-53);
    }
    bool chance(double p) { return uniform(0.0, 1.0) < p; }
    std::uint64_t bits() { return static_cast<std::uint64_t>(uniform(0.0, 0x1.0p53)); }

private:
    std::uint64_t state;
};

// Frame `index` of a set: an open eye whose pupil has a semi-minor axis in
// [minSemiMinor, maxSemiMinor] pixels, or a closed eye.
inline SmallPupilCase smallPupilCase(std::uint64_t index, bool closed, double minSemiMinor = 4.0,
                                     double maxSemiMinor = 12.0)
{
    CaseRandom rnd(index * 2 + (closed ? 1 : 0));
    SmallPupilCase c;
    // A wide view or a far camera: the eye a quarter to two fifths of the default size.
    const double scale = rnd.uniform(0.25, 0.4);
    c.scene = platform::EyeScene{}.scaled(scale);
    if (rnd.chance(closed ? 0.7 : 0.4)) {
        c.scene.lashGrey = rnd.uniform(12.0, 30.0); // dark lashes or mascara
    }
    c.region.width = kSmallPupilWidth;
    c.region.height = kSmallPupilHeight;
    c.region.binningH = c.region.binningV = 1;
    c.region.offsetX = static_cast<std::int32_t>(std::lround(c.scene.eyeballCenterX)) - 160;
    c.region.offsetY = static_cast<std::int32_t>(std::lround(c.scene.eyeballCenterY)) - 120;

    c.state.headDx = rnd.uniform(-40.0, 40.0);
    c.state.headDy = rnd.uniform(-25.0, 25.0);
    c.state.gazeHDeg = rnd.uniform(-20.0, 20.0);
    c.state.gazeVDeg = rnd.uniform(-20.0, 20.0);
    const double tx = std::tan(c.state.gazeHDeg * 3.14159265358979323846 / 180.0);
    const double ty = std::tan(c.state.gazeVDeg * 3.14159265358979323846 / 180.0);
    const double ez = 1.0 / std::sqrt(tx * tx + ty * ty + 1.0);
    c.state.pupilRadius = rnd.uniform(minSemiMinor, maxSemiMinor) / ez;
    c.state.defocusPx = rnd.uniform(0.0, 1.2);
    c.state.lidOpening = closed ? 0.0 : (rnd.chance(0.35) ? rnd.uniform(0.45, 1.0) : 1.0);
    if (rnd.chance(0.6)) {
        // The reflection on the pupil, on its edge or just beside it.
        const platform::EyeTruth at = platform::eyeTruth(c.scene, c.state, c.region);
        const double rho = rnd.uniform(0.0, c.state.pupilRadius + 3.0);
        const double phi = rnd.uniform(0.0, 2.0 * 3.14159265358979323846);
        c.state.reflectionShiftX = at.pupilCenterX + rho * std::cos(phi) - at.reflectionCenterX;
        c.state.reflectionShiftY = at.pupilCenterY + rho * std::sin(phi) - at.reflectionCenterY;
    }
    // Exposure and gain keep the inner iris below PupilThreshold + 40 at the default
    // threshold, which the edge search needs (at most about 71 grey levels).
    c.sensor.exposureUs = rnd.uniform(850.0, 1100.0);
    c.sensor.gainDb = rnd.uniform(0.0, 1.5);
    c.noiseSeed = rnd.bits();
    return c;
}

inline platform::EyeTruth renderCase(const SmallPupilCase& c, FrameRecord& rec)
{
    return platform::renderEye(c.scene, c.state, c.region, c.sensor, c.noiseSeed,
                               rec.image.pixels.get(), c.region.width);
}

// A record for the frames above: default settings, search rectangle over the image.
inline void prepareSmallPupilRecord(FrameRecord& rec)
{
    rec.image.width = kSmallPupilWidth;
    rec.image.height = kSmallPupilHeight;
    rec.image.bitsPerPixel = 8;
    rec.image.pixels = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(kSmallPupilWidth) *
                                                        kSmallPupilHeight);
    rec.imgProc.roi = tagRECT{1, 1, kSmallPupilWidth - 1, kSmallPupilHeight - 1};
}

struct SmallPupilStats
{
    int frames = 0;       // open frames with the pupil mostly visible
    int found = 0;        // of these, with a pupil
    int within2 = 0;      // of these, centre within 2 pixels of the drawn one
    int partlyHidden = 0; // open frames with more of the pupil under a lid
    int partlyHiddenFound = 0;
    int closed = 0;
    int falseDetections = 0;    // closed frames with a pupil
    std::vector<double> errors; // centre errors of the found frames

    double percent(int part) const { return frames > 0 ? 100.0 * part / frames : 0.0; }
    // The q-quantile of the centre errors (nearest rank), or -1 when none.
    double errorQuantile(double q) const
    {
        if (errors.empty()) {
            return -1.0;
        }
        std::vector<double> sorted = errors;
        std::sort(sorted.begin(), sorted.end());
        const auto rank = static_cast<std::size_t>(std::ceil(q * sorted.size()));
        return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
    }
};

// Detects (full path) frames first .. first + count - 1 of both kinds, open ones with
// semi-minor axes in [minSemiMinor, maxSemiMinor], with the small-pupil search on or off.
inline SmallPupilStats measureSmallPupils(std::uint64_t first, int count, bool smallPupilSearch,
                                          double minSemiMinor = 4.0, double maxSemiMinor = 12.0)
{
    SmallPupilStats stats;
    FrameRecord rec;
    prepareSmallPupilRecord(rec);
    rec.imgProc.IsSmallPupilSearch = smallPupilSearch;
    for (std::uint64_t i = first; i < first + static_cast<std::uint64_t>(count); ++i) {
        const platform::EyeTruth open =
            renderCase(smallPupilCase(i, false, minSemiMinor, maxSemiMinor), rec);
        rec.detectFullFrame();
        const bool found = rec.pupil.extentX != 0.0;
        if (open.pupilVisibleFraction >= kMostlyVisible) {
            ++stats.frames;
            if (found) {
                const double error = std::hypot(rec.pupil.centerX - open.pupilCenterX,
                                                rec.pupil.centerY - open.pupilCenterY);
                ++stats.found;
                stats.within2 += error <= 2.0 ? 1 : 0;
                stats.errors.push_back(error);
            }
        } else {
            ++stats.partlyHidden;
            stats.partlyHiddenFound += found ? 1 : 0;
        }

        renderCase(smallPupilCase(i, true), rec);
        rec.detectFullFrame();
        ++stats.closed;
        stats.falseDetections += rec.pupil.extentX != 0.0 ? 1 : 0;
    }
    return stats;
}

// As measureSmallPupils, for the open frames only, but as the capture loop sees them:
// runs of `length` frames of each case (the same eye, fresh noise), the first on the full
// path and each later one on the path the capture loop would choose (tracking from the
// previous frame's pupil where it may). Only the frames after the first count.
inline SmallPupilStats measureSmallPupilRuns(std::uint64_t first, int count, bool smallPupilSearch,
                                             double minSemiMinor = 4.0, double maxSemiMinor = 12.0,
                                             int length = 6)
{
    SmallPupilStats stats;
    FrameRecord rec;
    prepareSmallPupilRecord(rec);
    rec.imgProc.IsSmallPupilSearch = smallPupilSearch;
    for (std::uint64_t i = first; i < first + static_cast<std::uint64_t>(count); ++i) {
        SmallPupilCase c = smallPupilCase(i, false, minSemiMinor, maxSemiMinor);
        PupilEllipse previous;
        double previousOpenRatio = 0.0;
        for (int k = 0; k < length; ++k) {
            c.noiseSeed = c.noiseSeed * 6364136223846793005ULL + 1442695040888963407ULL;
            const platform::EyeTruth truth = renderCase(c, rec);
            rec.image.cameraFrameId = k;
            if (k > 0 && shouldTrack(rec, previous, k - 1)) {
                rec.detectFromPrevious(previous, previousOpenRatio);
            } else {
                rec.detectFullFrame();
            }
            previous = rec.pupil;
            previousOpenRatio = rec.eyeOpenRatio;
            if (k == 0) {
                continue;
            }
            const bool found = rec.pupil.extentX != 0.0;
            if (truth.pupilVisibleFraction < kMostlyVisible) {
                ++stats.partlyHidden;
                stats.partlyHiddenFound += found ? 1 : 0;
                continue;
            }
            ++stats.frames;
            if (found) {
                const double error = std::hypot(rec.pupil.centerX - truth.pupilCenterX,
                                                rec.pupil.centerY - truth.pupilCenterY);
                ++stats.found;
                stats.within2 += error <= 2.0 ? 1 : 0;
                stats.errors.push_back(error);
            }
        }
    }
    return stats;
}

} // namespace ocu::testing
