// SPDX-License-Identifier: GPL-3.0-or-later
// Calibration statistics, passive eyeball-model calibration, target calibration.
#include "gaze/calibrator.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "platform/kernel/numbers.h"

namespace ocu {
namespace {

using platform::kDegPerRad;

// sqrt(1 - (s / l)^2): the foreshortening of a pupil seen at an angle. Zero for a
// circular pupil, whose sample then gives no radius. A ratio above 1 (or a NaN) gives
// no usable value either and is treated the same way, so it cannot turn the radius
// into a NaN.
double foreshortening(const PointData& p)
{
    const double ratio = p.pas / p.pal;
    const double s = std::sqrt(1.0 - ratio * ratio);
    return s > 0.0 ? s : 0.0;
}

struct RadiusEstimate
{
    double mean = 0.0;
    double spread = 0.0; // population spread, clamped at 0 where rounding makes the
                         // variance slightly negative (all radii equal)
    int count = 0;       // samples used
};

// The eyeball radius the samples imply: each sample's distance (dx, dy) from the
// rotation centre in the image, given by `offset`, divided by its pupil's foreshortening.
// Samples with a circular pupil say nothing about the radius and are skipped.
template <class Offset>
RadiusEstimate eyeballRadius(std::span<const PointData> points, Offset offset)
{
    double sum = 0.0;
    double sumSq = 0.0;
    RadiusEstimate estimate;
    for (const PointData& p : points) {
        const double s = foreshortening(p);
        if (s == 0.0) {
            continue;
        }
        const auto [dx, dy] = offset(p);
        const double r = std::sqrt(dx * dx + dy * dy) / s;
        sum += r;
        sumSq += r * r;
        ++estimate.count;
    }
    if (estimate.count > 0) {
        estimate.mean = sum / estimate.count;
        estimate.spread =
            std::sqrt(std::max(0.0, sumSq / estimate.count - estimate.mean * estimate.mean));
    }
    return estimate;
}

} // namespace

// ---- RunningStat, SampleStats ----------------------------------------------------

void RunningStat::add(double value)
{
    if (values.empty()) {
        max = value;
        min = value;
    } else {
        max = std::max(max, value);
        min = std::min(min, value);
    }
    sum += value;
    n += 1.0;
    mean = sum / n;
    values.push_back(value);
}

void RunningStat::finish()
{
    if (values.size() < 2) {
        return;
    }
    double squares = 0.0;
    for (double v : values) {
        squares += (v - mean) * (v - mean);
    }
    sumSquares = squares;
    sd = std::sqrt(sumSquares / (n - 1.0));
}

void RunningStat::clear()
{
    mean = 0.0;
    sd = 0.0;
    n = 0.0;
    sum = 0.0;
    sumSquares = 0.0;
    max = 0.0;
    min = 0.0;
    values.clear();
}

void SampleStats::add(const HistoryEntry& s)
{
    const double minor = s.pupil.minorAxis;
    const double major = s.pupil.majorAxis;
    channels[PupilX].add(s.pupil.centerX);
    channels[PupilY].add(s.pupil.centerY);
    channels[ReflectionX].add(s.reflection.centerX);
    channels[ReflectionY].add(s.reflection.centerY);
    channels[MajorAxis].add(major);
    channels[MinorAxis].add(minor);
    channels[MajorSlope].add(s.pupil.majorSlope);
    channels[MinorSlope].add(s.pupil.minorSlope);
    channels[MajorAngle].add(std::atan(s.pupil.majorSlope) * kDegPerRad);
    channels[MinorAngle].add(std::atan(s.pupil.minorSlope) * kDegPerRad);
    channels[AxisRatio].add(minor / major);
    channels[TiltAngle].add(std::acos(minor / major) * kDegPerRad);
    channels[OutX].add(s.outX);
    channels[OutY].add(s.outY);
    channels[ImageWidth].add(s.imageWidth);
    channels[ImageHeight].add(s.imageHeight);
}

void SampleStats::finish()
{
    for (RunningStat& c : channels) {
        c.finish();
    }
}

void SampleStats::clear()
{
    for (RunningStat& c : channels) {
        c.clear();
    }
}

// ---- Passive sample mirror -------------------------------------------------------

// What the passive gathering needs of one history entry, with its two angles worked
// out once. passiveStep runs every 33 ms and walks up to 50000 entries twice; walking
// these 104-byte records instead of the 1 KiB samples, and computing atan and acos
// once per frame instead of once per walk, keeps a tick well under a millisecond.
struct Calibrator::PassiveEntry
{
    bool qualifies = false;
    double tilt = 0.0;    // A: atan(|minorSlope|), degrees
    double opening = 0.0; // B: acos(minorAxis / majorAxis), degrees
    double width = 0.0;   // C, D: reflection size
    double height = 0.0;
    double pcx = 0.0, pcy = 0.0, rpx = 0.0, rpy = 0.0;
    double pas = 0.0, pal = 0.0, pss = 0.0, psl = 0.0;
};

// A ring over the newest history entries, filled incrementally: each tick copies only
// the frames that arrived since the last one. History entries never change, so the
// copies stay exact.
struct Calibrator::PassiveMirror
{
    static constexpr std::int64_t kSize = 65536; // power of two above the walk limit
    std::vector<PassiveEntry> entries = std::vector<PassiveEntry>(kSize);
    std::int64_t upTo = -1; // newest history index copied
    std::int64_t from = 0;  // oldest index of the copies since the last gap

    const PassiveEntry& at(std::int64_t index) const
    {
        return entries[static_cast<std::size_t>(index & (kSize - 1))];
    }
};

static_assert(Calibrator::kPassiveWalkLimit < 65536);

void Calibrator::refreshMirror(std::int64_t latestIndex)
{
    if (!mirror) {
        mirror = std::make_unique<PassiveMirror>();
    }
    if (latestIndex < mirror->upTo) {
        mirror->upTo = -1;
        mirror->from = 0;
    }
    const SampleHistory& history = context.gaze.history;
    // Entries the memory limit released are no longer there to copy; the copies made
    // before the release stay exact.
    const std::int64_t first =
        std::max({mirror->upTo + 1, latestIndex - PassiveMirror::kSize + 1, history.oldest()});
    if (first > mirror->upTo + 1) {
        mirror->from = first;
    }
    for (std::int64_t i = first; i <= latestIndex; ++i) {
        const HistoryEntry& s = history[i];
        PassiveEntry& e = mirror->entries[static_cast<std::size_t>(i & (PassiveMirror::kSize - 1))];
        e.qualifies = s.pupil.extentX != 0.0 && s.pupil.edgeCoverage > 60.0 &&
                      s.reflection.width != 0.0 && s.pupil.majorAxis != 0.0;
        e.tilt = std::atan(std::fabs(s.pupil.minorSlope)) * kDegPerRad;
        e.opening = std::acos(s.pupil.minorAxis / s.pupil.majorAxis) * kDegPerRad;
        e.width = s.reflection.width;
        e.height = s.reflection.height;
        e.pcx = s.pupil.centerX;
        e.pcy = s.pupil.centerY;
        e.rpx = s.reflection.centerX;
        e.rpy = s.reflection.centerY;
        e.pas = s.pupil.minorAxis;
        e.pal = s.pupil.majorAxis;
        e.pss = s.pupil.minorSlope;
        e.psl = s.pupil.majorSlope;
    }
    mirror->upTo = std::max(mirror->upTo, latestIndex);
}

// ---- Calibrator ------------------------------------------------------------------

Calibrator::Calibrator(CalibrationContext ctx) : context(std::move(ctx))
{
    // The reflection-centre fit builds on the eyeball centre of the pupil-centre model
    // and the offset of the pupil-reflection model, which the passive step leaves in
    // the working rc as it fits them. When the settings file brought those two models
    // but no reflection-centre model, they were fitted in an earlier run: take them
    // from the live transforms, or the fit would measure from (0, 0).
    const ImgProc_Parameter live = context.live.imgProc();
    pc = live.pc;
    rc = live.rc;
    pr = live.pr;
    if (live.rc.radius == 0.0) {
        if (live.pc.radius != 0.0) {
            rc.ox = live.pc.ox;
            rc.oy = live.pc.oy;
        }
        if (live.pr.pcl != 0.0) {
            rc.offx = live.pr.offx;
            rc.offy = live.pr.offy;
        }
    }
}

Calibrator::~Calibrator() = default;

bool Calibrator::autoMode() const
{
    return context.live.output().IsAutoMode;
}

bool Calibrator::gatherPassiveSamples(std::int64_t latestIndex)
{
    gathered.clear();
    const std::int64_t last = std::min(latestIndex, context.gaze.history.size() - 1);
    if (last < 1) {
        return false;
    }
    refreshMirror(last);
    const double requiredSd = context.live.calibration().PassiveCalibSd;
    RunningStat& tilt = passiveStats[0];
    RunningStat& opening = passiveStats[1];
    RunningStat& reflectionWidth = passiveStats[2];
    RunningStat& reflectionHeight = passiveStats[3];
    for (RunningStat& stat : passiveStats) {
        stat.clear();
    }
    const auto variedEnough = [&] { return !(requiredSd > std::min(tilt.sd, 2.0 * opening.sd)); };

    // Scan pass: from the newest entry down towards 1 (entry 0 is never used), or to the
    // oldest one copied.
    const std::int64_t lowest = std::max<std::int64_t>(1, mirror->from);
    std::int64_t walked = 0;
    std::int32_t qualified = 0;
    for (std::int64_t i = last; i >= lowest && walked < kPassiveWalkLimit; --i) {
        ++walked;
        const PassiveEntry& e = mirror->at(i);
        if (!e.qualifies) {
            continue;
        }
        tilt.add(e.tilt);
        opening.add(e.opening);
        reflectionWidth.add(e.width);
        reflectionHeight.add(e.height);
        if (++qualified == kPassiveSampleLimit) {
            break;
        }
    }
    if (qualified < kPassiveMinimumSamples || walked < kPassiveMinimumWalk) {
        return false;
    }
    for (RunningStat& stat : passiveStats) {
        stat.finish();
    }
    if (!variedEnough()) {
        return false;
    }

    // Collection pass: the same walk, keeping frames whose reflection size lies
    // strictly within one standard deviation of its mean.
    tilt.clear();
    opening.clear();
    const double wLow = reflectionWidth.mean - reflectionWidth.sd;
    const double wHigh = reflectionWidth.mean + reflectionWidth.sd;
    const double hLow = reflectionHeight.mean - reflectionHeight.sd;
    const double hHigh = reflectionHeight.mean + reflectionHeight.sd;
    walked = 0;
    std::int32_t accepted = 0;
    for (std::int64_t i = last; i >= lowest && walked < kPassiveWalkLimit; --i) {
        ++walked;
        const PassiveEntry& e = mirror->at(i);
        if (!e.qualifies || !(wLow < e.width && e.width < wHigh) ||
            !(hLow < e.height && e.height < hHigh)) {
            continue;
        }
        tilt.add(e.tilt);
        opening.add(e.opening);
        PointData p;
        p.pcx = e.pcx;
        p.pcy = e.pcy;
        p.rpx = e.rpx;
        p.rpy = e.rpy;
        p.pas = e.pas;
        p.pal = e.pal;
        p.pss = e.pss;
        p.psl = e.psl;
        p.num = 1;
        gathered.push_back(p);
        if (++accepted == kPassiveSampleLimit) {
            break;
        }
    }
    if (accepted < kPassiveMinimumSamples || walked < kPassiveMinimumWalk) {
        gathered.clear();
        return false;
    }
    tilt.finish();
    opening.finish();
    if (!variedEnough()) {
        gathered.clear();
        return false;
    }
    return true;
}

bool Calibrator::passiveStep(std::int64_t latestIndex)
{
    LiveSettings& live = context.live;
    const ImgProc_Parameter transforms = live.imgProc();
    double pcRadius = transforms.pc.radius;
    double prPcl = transforms.pr.pcl;
    const double rcRadius = transforms.rc.radius;
    if (pcRadius != 0.0 && prPcl != 0.0 && rcRadius != 0.0) {
        return false;
    }
    if (!gatherPassiveSamples(latestIndex)) {
        return false;
    }
    // The working copies are not reloaded from the live transforms here: they carry
    // the centre and offset of earlier fits, which the reflection-centre fit needs.
    if (prPcl == 0.0 && fitReflectionOffset(gathered)) {
        live.update([this](LiveGroups& g) { g.imgProc.pr = pr; });
        prPcl = pr.pcl;
    }
    if (pcRadius == 0.0 && fitEyeCentre(gathered)) {
        live.update([this](LiveGroups& g) { g.imgProc.pc = pc; });
        pcRadius = pc.radius;
        if (eyeballFitted) {
            eyeballFitted(pc.radius);
        }
    }
    if (rcRadius == 0.0 && pcRadius != 0.0 && prPcl != 0.0 && fitReflectionRadius(gathered)) {
        live.update([this](LiveGroups& g) { g.imgProc.rc = rc; });
    }
    return true;
}

bool Calibrator::fitEyeCentre(std::span<const PointData> points)
{
    if (points.empty()) {
        return false;
    }
    // Each sample's minor axis, d*x - y + f = 0, points at the eyeball centre; the
    // centre is the point with the least sum of squared distances to all lines.
    double s1 = 0.0, sdd = 0.0, sd = 0.0, sf = 0.0, sdf = 0.0;
    int n = 0;
    for (const PointData& p : points) {
        const double d = p.pss;
        const double f = p.pcy - d * p.pcx;
        const double e = d * d + 1.0;
        s1 += 1.0 / e;
        sdd += d * d / e;
        sd += d / e;
        sf += f / e;
        sdf += d * f / e;
        ++n;
    }
    if (n < 2) {
        return false;
    }
    const double q = sd * sd - s1 * sdd;
    if (q == 0.0 || sdd == 0.0) {
        return false;
    }
    const double y = (sd * sdf - sdd * sf) / q;
    const double x = (sd * y - sdf) / sdd;

    const RadiusEstimate estimate = eyeballRadius(points, [x, y](const PointData& p) {
        return std::pair{p.pcx - x, p.pcy - y};
    });
    if (estimate.count < 2) {
        return false;
    }
    const double radius = estimate.mean;
    const double spread = estimate.spread;
    // Sums that met an infinite or NaN slope pass the zero tests above; a model made
    // of NaNs must not count as fitted.
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(radius)) {
        return false;
    }

    pc.ox = x;
    pc.oy = y;
    pc.radius = radius;
    pc.radius_sd = spread;
    pc.mode_enabled = 1;
    if (autoMode()) {
        pc.mode = 1;
    }
    rc.ox = x;
    rc.oy = y;
    return true;
}

bool Calibrator::fitReflectionOffset(std::span<const PointData> points)
{
    if (points.empty()) {
        return false;
    }
    // The eyeball centre of a sample is its reflection centre minus (ox, oy); choose
    // the offset that puts those centres closest to the samples' minor-axis lines.
    double saa = 0.0, sab = 0.0, sbb = 0.0, sak = 0.0, sbk = 0.0;
    for (const PointData& p : points) {
        double a = 1.0;
        double b = 0.0;
        double c = -p.pcx;
        if (p.pss != 0.0) {
            a = p.pss;
            b = -1.0;
            c = p.pcy - a * p.pcx;
        }
        const double w = a * a + b * b;
        const double k = a * p.rpx + b * p.rpy + c;
        saa += a * a / w;
        sab += a * b / w;
        sbb += b * b / w;
        sak += a * k / w;
        sbk += b * k / w;
    }
    const double q = sab * sab - sbb * saa;
    if (q == 0.0 || saa == 0.0) {
        return false;
    }
    const double oy = (sak * sab - sbk * saa) / q;
    const double ox = (sak - oy * sab) / saa;

    const RadiusEstimate estimate = eyeballRadius(points, [ox, oy](const PointData& p) {
        return std::pair{p.pcx - p.rpx + ox, p.pcy - p.rpy + oy};
    });
    if (estimate.count == 0) {
        return false;
    }
    const double pcl = estimate.mean;
    if (!std::isfinite(ox) || !std::isfinite(oy) || !std::isfinite(pcl)) {
        return false;
    }
    pr.offx = ox;
    pr.offy = oy;
    pr.pcl = pcl;
    pr.mode_enabled = 1;
    if (autoMode()) {
        pr.mode = 1;
    }
    rc.offx = ox;
    rc.offy = oy;
    return true;
}

bool Calibrator::fitReflectionRadius(std::span<const PointData> points)
{
    if (points.empty()) {
        return false;
    }
    const rc_param& model = rc;
    const RadiusEstimate estimate = eyeballRadius(points, [&model](const PointData& p) {
        return std::pair{p.rpx - model.offx - model.ox, p.rpy - model.offy - model.oy};
    });
    if (estimate.count < 2) {
        return false;
    }
    const double radius = estimate.mean;
    const double spread = estimate.spread;
    if (!std::isfinite(radius)) {
        return false;
    }
    rc.radius = radius;
    rc.radius_sd = spread;
    rc.mode_enabled = 1;
    if (autoMode()) {
        rc.mode = 1;
    }
    return true;
}

void Calibrator::reset()
{
    pr.clear();
    pc.clear();
    rc.clear();
    selectionStats.clear();
    currentPoint = 0;
    for (SampleStats& stats : pointStats) {
        stats.clear();
    }
    context.live.update([](LiveGroups& g) {
        g.imgProc.pr.clear();
        g.imgProc.pc.clear();
        g.imgProc.rc.clear();
        for (PointData& p : g.calibration.pd) {
            p.num = 0;
        }
    });
}

int Calibrator::calibrateFixation(std::int64_t startIndex, std::int64_t endIndex)
{
    // A fixation that began in history the memory limit has released is refused whole
    // (the clicks say so in the status bar).
    if (!(startIndex < endIndex) || startIndex < context.gaze.history.oldest()) {
        return 0;
    }
    if (context.requestPause) {
        context.requestPause();
    }
    // Capture resumes however the dialog ends.
    struct Resume
    {
        const std::function<void()>& resume;
        ~Resume()
        {
            if (resume) {
                resume();
            }
        }
    } resumeOnExit{context.resumeCapture};

    selection.clear();
    selectionStats.clear();
    const SampleHistory& history = context.gaze.history;
    const std::int64_t last = std::min(endIndex, history.size() - 1);
    for (std::int64_t i = std::max(startIndex, std::int64_t{0}); i <= last; ++i) {
        selection.push_back(history[i]);
        selectionStats.add(history[i]);
    }
    selectionStats.finish();
    return calibrationDialog ? calibrationDialog->exec(*this) : 0;
}

void Calibrator::acceptSelection()
{
    if (currentPoint < 0 || currentPoint >= kTargets) {
        currentPoint = 0;
    }
    pointStats[static_cast<std::size_t>(currentPoint)] = selectionStats;
    fitTargets();

    // Next row without data, cyclically; 0 when every row has data.
    const std::int32_t start = currentPoint;
    std::int32_t next = 0;
    for (std::int32_t step = 1; step < kTargets; ++step) {
        const std::int32_t k = (start + step) % kTargets;
        if (pointStats[static_cast<std::size_t>(k)].empty()) {
            next = k;
            break;
        }
    }
    currentPoint = next;
    if (context.console) {
        context.console(std::to_string(currentPoint) + "\n");
    }
}

bool Calibrator::fitTargets()
{
    LiveSettings& live = context.live;
    const std::array<double, Calibration_Parameter::kTargets* Calibration_Parameter::kMapValues>
        map = live.calibration().map;
    std::vector<PointData> points;
    for (int k = 0; k < kTargets; ++k) {
        const SampleStats& stats = pointStats[static_cast<std::size_t>(k)];
        const double* row = &map[static_cast<std::size_t>(k * Calibration_Parameter::kMapValues)];
        if (stats.empty() || row[2] == 0.0) {
            continue;
        }
        const auto mean = [&stats](int channel) {
            return stats.channels[static_cast<std::size_t>(channel)].mean;
        };
        PointData p;
        p.pcx = mean(SampleStats::PupilX);
        p.pcy = mean(SampleStats::PupilY);
        p.rpx = mean(SampleStats::ReflectionX);
        p.rpy = mean(SampleStats::ReflectionY);
        p.pas = mean(SampleStats::MinorAxis);
        p.pal = mean(SampleStats::MajorAxis);
        p.pss = mean(SampleStats::MinorSlope);
        p.psl = mean(SampleStats::MajorSlope);
        p.objx = row[0];
        p.objy = row[1];
        p.objz = row[2];
        p.objax = row[3];
        p.objay = row[4];
        p.num = static_cast<std::int32_t>(stats.channels[SampleStats::PupilX].n);
        live.update([k, &p](LiveGroups& g) { g.calibration.pd[static_cast<std::size_t>(k)] = p; });
        points.push_back(p);
    }
    if (points.empty()) {
        return false;
    }

    const LiveGroups now = live.all();
    const pc_param livePc = now.imgProc.pc;
    const pr_param livePr = now.imgProc.pr;
    const rc_param liveRc = now.imgProc.rc;
    const XY_double flip = now.output.Flip;
    const bool isAuto = now.output.IsAutoMode;
    pc = livePc;
    pr = livePr;
    rc = liveRc;

    if (points.size() > 2) {
        if (!fitEyeCentre(points)) {
            pc = livePc;
        }
        if (!fitReflectionOffset(points)) {
            pr = livePr;
        }
        if (!fitReflectionRadius(points)) {
            rc = liveRc;
        }
    }

    const auto fitAndPublish = [&](auto& working, auto liveTransform) {
        if (!working.fitObject(points, flip)) {
            return; // keeps the live transform, eyeball model included
        }
        if (isAuto && working.mode_enabled > 1) {
            working.mode = 2;
        }
        live.update([&](LiveGroups& g) { g.imgProc.*liveTransform = working; });
    };
    fitAndPublish(pc, &ImgProc_Parameter::pc);
    fitAndPublish(rc, &ImgProc_Parameter::rc);
    fitAndPublish(pr, &ImgProc_Parameter::pr);
    return true;
}

} // namespace ocu
