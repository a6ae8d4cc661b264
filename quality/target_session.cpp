// SPDX-License-Identifier: GPL-3.0-or-later
#include "quality/target_session.h"

#include "gaze_model/gaze_transforms.h"
#include "platform/kernel/numbers.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace ocu::quality {
namespace {

// Distance given to a target entered as angles: at 57.3 units a unit of position is
// about a degree near the centre. Only the direction matters to the fits.
constexpr double kTargetDistance = 57.29577951308232;

// Returns a reference into `transforms`, which must outlive its use. Every method other than 0 and
// 2 shares the default branch.
const trans_param& transformOf(const ImgProc_Parameter& transforms, std::int32_t method)
{
    switch (method) {
    case 0:
        return transforms.pc;
    case 2:
        return transforms.rc;
    default:
        return transforms.pr;
    }
}

// The target level a fit of `taken` targets reaches.
std::int32_t levelAfter(std::int32_t taken)
{
    // 1, 2 and 3 taken targets give levels 2, 3 and 4, and more stay at 4. finishCalibration()
    // compares the live level with this to tell whether the fit took.
    return taken >= 3 ? 4 : taken + 1;
}

std::string fixed3(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

} // namespace

// Levels of 2 and above all give object angles; 0 and negative values give pixels.
Unit unitOfLevel(std::int32_t modeEnabled)
{
    if (modeEnabled >= 2) {
        return Unit::ObjectDegrees;
    }
    return modeEnabled == 1 ? Unit::CameraDegrees : Unit::Pixels;
}

namespace {

// The pupil and reflection as the gaze transforms take them, from a sample or from a
// packed history entry.
[[maybe_unused]] const PupilEllipse& ellipseOf(const PupilEllipse& pupil)
{
    return pupil;
}
// Overload resolution prefers the plain function for an exact PupilEllipse and comes here for
// other types, which must offer ellipse(). The type in HistorySample decides which one is used,
// hence the maybe_unused on the other.
template <class Pupil> PupilEllipse ellipseOf(const Pupil& pupil)
{
    return pupil.ellipse();
}
[[maybe_unused]] const ReflectionSpot& spotOf(const ReflectionSpot& reflection)
{
    return reflection;
}
template <class Reflection> ReflectionSpot spotOf(const Reflection& reflection)
{
    return reflection.spot();
}

} // namespace

// Time and frame id are filled in before any check, so an invalid point still keeps its place in
// the frame order and stretchFigures() counts it as a lost frame.
GazePoint gazeUnderTransforms(const HistorySample& sample, const ImgProc_Parameter& transforms,
                              const Output_Parameter& output, Unit unit)
{
    GazePoint p;
    p.time = static_cast<double>(sample.cameraTime) / 1e9;
    p.frameId = sample.cameraFrameId;
    if (sample.pupil.extentX == 0.0) {
        return p;
    }
    // Pixel gaze bypasses the transforms: method 2 reads the centre of the reflection, the other
    // methods that of the pupil.
    if (unit == Unit::Pixels) {
        const bool reflection = output.method == 2;
        if (reflection && sample.reflection.width == 0.0) {
            return p;
        }
        double x = reflection ? sample.reflection.centerX : sample.pupil.centerX;
        double y = reflection ? sample.reflection.centerY : sample.pupil.centerY;
        // Mirrored as the pixel output is: only an exact 1.0 means "not mirrored".
        if (output.Flip.x != 1.0) {
            // In an image 640 wide, x = 100 becomes 540.
            x = sample.imageWidth - x;
        }
        if (output.Flip.y != 1.0) {
            y = sample.imageHeight - y;
        }
        p.x = x;
        p.y = y;
        p.valid = true;
        return p;
    }
    const MethodGaze g =
        evaluateTransform(transformOf(transforms, output.method), ellipseOf(sample.pupil),
                          spotOf(sample.reflection), output.Flip);
    if (g.vec[0] == 0.0 && g.vec[1] == 0.0 && g.vec[2] == 0.0) {
        return p; // the method produced nothing for this frame
    }
    const XY_double& angles = unit == Unit::ObjectDegrees ? g.obj : g.cam;
    p.x = angles.x;
    p.y = angles.y;
    p.valid = true;
    return p;
}

Unit unitOfTransforms(const ImgProc_Parameter& transforms, const Output_Parameter& output)
{
    return unitOfLevel(transformOf(transforms, output.method).mode_enabled);
}

namespace {

// Gives one point per sample in the same order, invalid ones included; leaving those out would
// hide the first and last times of a stretch and the frames lost at its ends.
std::vector<GazePoint> pointsOf(std::span<const HistorySample> samples, Unit unit,
                                const ImgProc_Parameter& transforms, const Output_Parameter& output)
{
    std::vector<GazePoint> points;
    points.reserve(samples.size());
    for (const HistorySample& sample : samples) {
        points.push_back(gazeUnderTransforms(sample, transforms, output, unit));
    }
    return points;
}

// Copies the entries from startIndex to endIndex, both included. Only the start is clamped, so
// endIndex must already be in the history. If all entries of the range have been released, the
// result is empty.
std::vector<HistorySample> samplesOf(const SampleHistory& history, std::int64_t startIndex,
                                     std::int64_t endIndex)
{
    std::vector<HistorySample> samples;
    // Not below the oldest entry the history's memory limit left.
    startIndex = std::max(startIndex, history.oldest());
    // Indices 10 to 12 are 3 entries, hence the + 1. When the clamped start lies past the end the
    // difference can go negative, and max() keeps it from wrapping to a huge unsigned size.
    samples.reserve(static_cast<std::size_t>(std::max<std::int64_t>(0, endIndex - startIndex + 1)));
    for (std::int64_t i = startIndex; i <= endIndex; ++i) {
        samples.push_back(history[i]);
    }
    return samples;
}

} // namespace

// Targets without a fixation get a row too, with default figures, so result.targets matches
// `targets` index by index.
ValidationResult compareWithTargets(std::span<const TargetFixation> targets, Unit unit,
                                    const ImgProc_Parameter& transforms,
                                    const Output_Parameter& output, const GradeThresholds& limits)
{
    ValidationResult result;
    result.unit = unit;
    for (const TargetFixation& t : targets) {
        TargetResult tr;
        tr.targetX = t.h;
        tr.targetY = t.v;
        tr.taken = !t.samples.empty();
        if (tr.taken) {
            const auto points = pointsOf(t.samples, unit, transforms, output);
            tr.startIndex = t.startIndex;
            tr.endIndex = t.endIndex;
            // front() and back() need a non-empty vector; `taken` guarantees it, as pointsOf()
            // returns one point per sample.
            tr.startTime = points.front().time;
            tr.endTime = points.back().time;
            tr.firstFrameId = t.samples.front().cameraFrameId;
            tr.lastFrameId = t.samples.back().cameraFrameId;
            tr.accuracy = accuracy(points, t.h, t.v);
            tr.figures = stretchFigures(points);
        }
        result.targets.push_back(tr);
    }
    summarize(result, limits);
    return result;
}

TargetSession::TargetSession(TargetSessionContext ctx) : context(std::move(ctx)) {}

// Touches only the inbox, under its mutex. The effects of a request, replies included, come later
// from tick() on the owner thread.
void TargetSession::post(const TargetRequest& request)
{
    std::lock_guard lock(inboxMutex);
    inbox.push_back(request);
}

// Applies the queued requests first, then feeds new samples to the tracker, then settles targets
// in order, and ends the session once the last one is decided. Targets queued together with their
// begin request are therefore already in place when fixations are matched.
void TargetSession::tick(std::int64_t latestIndex)
{
    {
        std::lock_guard lock(inboxMutex);
        // The swap keeps the lock short and hands the inbox an empty vector whose capacity is
        // reused. `taking` must be empty here, which the clear() after the loop ensures; otherwise
        // old requests would go back into the inbox and run again.
        taking.swap(inbox);
    }
    for (const TargetRequest& request : taking) {
        switch (request.type) {
        case TargetRequest::Type::Begin:
            if (running) {
                send("targets_cancelled\n"); // a new begin replaces the session under way
            }
            begin(request, latestIndex);
            break;
        case TargetRequest::Type::Cancel:
            if (running) {
                running.reset();
                send("targets_cancelled\n");
            }
            break;
        case TargetRequest::Type::Target:
            // Target lines beyond the announced count, or without a running session, are dropped
            // without a reply.
            if (running && static_cast<std::int32_t>(running->targets.size()) < running->count) {
                running->targets.push_back(Target{request});
            }
            break;
        }
    }
    taking.clear();
    if (!running) {
        return;
    }
    // Never past the newest history entry: a latestIndex of 120 with a history size of 100 gives
    // 99. An empty history gives -1 at most.
    const std::int64_t last = std::min(latestIndex, context.gaze.history.size() - 1);
    const Calibration_Parameter calibration = context.live.calibration();
    if (last > running->tracker.lastIndex) {
        running->tracker.update(context.gaze.history, calibration, last);
    }
    std::vector<Target>& targets = running->targets;
    // An undecided target stops the loop, since a later one could otherwise claim the fixation the
    // earlier one is still waiting for.
    for (std::size_t i = 0; i < targets.size(); ++i) {
        Target& t = targets[i];
        if (t.resolved) {
            continue;
        }
        // A non-null `next` tells resolve() that the experiment has moved on. The pointer stays
        // valid because nothing is added to the vector during the loop.
        const Target* next = i + 1 < targets.size() ? &targets[i + 1] : nullptr;
        const Outcome outcome = resolve(t, next, last, calibration.FixationDuration);
        if (outcome == Outcome::Wait) {
            break; // targets are taken in order
        }
        t.resolved = true;
    }
    const bool allResolved =
        std::all_of(targets.begin(), targets.end(), [](const Target& t) { return t.resolved; });
    // all_of() is true for an empty list, so the size test is what keeps the session open until
    // all announced lines have come.
    if (static_cast<std::int32_t>(targets.size()) == running->count && allResolved) {
        // finish() resets `running`, so the `targets` reference must not be used after it.
        finish();
    }
}

std::int32_t TargetSession::targetsReceived() const
{
    return running ? static_cast<std::int32_t>(running->targets.size()) : 0;
}

std::int32_t TargetSession::targetsResolved() const
{
    if (!running) {
        return 0;
    }
    return static_cast<std::int32_t>(std::count_if(running->targets.begin(), running->targets.end(),
                                                   [](const Target& t) { return t.resolved; }));
}

// Builds the session in a local and moves it into `running` at the end, which also replaces a
// session still under way.
void TargetSession::begin(const TargetRequest& request, std::int64_t latestIndex)
{
    Running r;
    r.kind = request.kind;
    // A negative count becomes 0, which ends the session at once below.
    r.count = std::max(0, request.count);
    const double timeout =
        request.timeoutSeconds > 0.0 ? request.timeoutSeconds : kDefaultTimeoutSeconds;
    // The default 3 s at 1,000,000,000 ticks per second gives 3,000,000,000 ticks. A timeout of
    // zero or less selects the default.
    r.timeoutTicks =
        static_cast<std::int64_t>(timeout * static_cast<double>(context.ticksPerSecond));
    // Only fixations from here on: the tracker starts at the newest sample.
    r.tracker.lastIndex =
        std::max<std::int64_t>(0, std::min(latestIndex, context.gaze.history.size() - 1));
    // resolve() accepts only fixations that start after this index, which rules out one already
    // under way when the session begins.
    r.lastTakenEnd = r.tracker.lastIndex;
    ImgProc_Parameter transforms;
    Output_Parameter output;
    snapshot(transforms, output);
    // A validation keeps this unit to its end. A calibration reads the level again when it
    // finishes, because its own fits can change it.
    r.unit = unitOfLevel(transformOf(transforms, output.method).mode_enabled);
    if (r.kind == SessionKind::Calibration) {
        // The experiment's targets replace the object map and the data of every row, so
        // the fit uses this session's fixations only.
        Calibrator& c = context.calibrator;
        for (SampleStats& stats : c.pointStats) {
            stats.clear();
        }
        c.currentPoint = 0;
        context.live.update([](LiveGroups& g) {
            std::fill(g.calibration.map.begin(), g.calibration.map.end(), 0.0);
            g.calibration.mapPosition = false;
        });
    }
    // Has to come before finish(), which works on `running`.
    running = std::move(r);
    ++begun;
    // With no target line to wait for, the result goes out immediately; a calibration then reports
    // FAILED with fitted=0.
    if (running->count == 0) {
        finish();
    }
}

// Looks at the completed fixations first, then at the one under way, and last at the deadline
// alone. Wait means that later samples can still change the answer; the other two outcomes are
// final, as tick() does not ask again.
TargetSession::Outcome TargetSession::resolve(Target& target, const Target* next,
                                              std::int64_t latestIndex, double minDuration)
{
    Running& r = *running;
    const SampleHistory& history = context.gaze.history;
    const std::int64_t arrival = target.line.arrivalTicks;
    const std::int64_t deadline = arrival + r.timeoutTicks;
    // A fixation whose start the memory limit has released counts as one that began
    // before the target's line.
    auto startTicks = [&history](const Fixation& f) {
        const HistoryEntry* start = history.find(f.startIndex);
        return start != nullptr ? start->hostTicks : std::numeric_limits<std::int64_t>::min();
    };

    for (const Fixation& f : r.tracker.completed) {
        // Skips fixations up to the end of the last one taken and those that began no later than
        // the target line arrived, when the gaze cannot yet have answered it.
        if (f.startIndex <= r.lastTakenEnd || startTicks(f) <= arrival) {
            continue;
        }
        // Relies on `completed` being in order of start: once one begins too late, no later one
        // can qualify. With arrival at 1000 and a timeout of 3000 ticks, a start at 3900 is taken,
        // however long it lasts, and a start at 4200 means missing.
        if (startTicks(f) > deadline) {
            return Outcome::Missing;
        }
        take(target, f);
        return Outcome::Taken;
    }
    // Time is read from the newest sample, not from a clock, so the deadline passes only as
    // samples arrive. An index of -1, from an empty history, must not be read.
    const std::int64_t latestTicks = latestIndex >= 0 ? history[latestIndex].hostTicks : 0;
    const Fixation& current = r.tracker.current;
    const bool underWay = current.duration > 0.0 && current.startIndex > r.lastTakenEnd &&
                          current.startIndex < history.size() && startTicks(current) > arrival;
    if (underWay) {
        if (startTicks(current) > deadline) {
            return Outcome::Missing;
        }
        // A fixation still going on is taken as far as it has come once the experiment
        // has moved on to the next target or the time is up; until then it may grow.
        const bool counts = current.duration > minDuration;
        if (counts && (next != nullptr || latestTicks > deadline)) {
            take(target, current);
            return Outcome::Taken;
        }
        // Also reached after the deadline, when a fixation that began in time is still too short:
        // it may yet grow long enough.
        return Outcome::Wait;
    }
    // Without a usable fixation only the deadline settles the target; the arrival of the next line
    // does not.
    return latestTicks > deadline ? Outcome::Missing : Outcome::Wait;
}

// Records the fixation's range for the final report. In a calibration it also enters the target
// and its samples into the calibrator at once, so the fit proceeds target by target rather than at
// the end.
void TargetSession::take(Target& target, const Fixation& fixation)
{
    Running& r = *running;
    target.taken = true;
    target.startIndex = fixation.startIndex;
    target.endIndex = fixation.endIndex;
    // Keeps the next target from reusing this fixation. If one that began at 400 is taken at 500
    // while still going on, its later, longer form still starts at 400 and is skipped.
    r.lastTakenEnd = fixation.endIndex;
    if (r.kind != SessionKind::Calibration) {
        return;
    }
    // Exactly what a clicked fixation and the Calibration dialog's OK do, with the
    // target's angles entered in the row the dialog would propose.
    Calibrator& c = context.calibrator;
    c.selection.clear();
    c.selectionStats.clear();
    const SampleHistory& history = context.gaze.history;
    // Entries below oldest() have been released and cannot be read, so a long fixation may
    // contribute only its later part.
    for (std::int64_t i = std::max(fixation.startIndex, history.oldest()); i <= fixation.endIndex;
         ++i) {
        c.selection.push_back(history[i]);
        c.selectionStats.add(history[i]);
    }
    c.selectionStats.finish();
    // A currentPoint at or beyond kTargets falls on the last row, which keeps the index into the
    // map within its rows.
    const auto row =
        static_cast<std::size_t>(std::clamp(c.currentPoint, 0, Calibrator::kTargets - 1));
    const double h = target.line.h;
    const double v = target.line.v;
    context.live.update([row, h, v](LiveGroups& g) {
        // Rows lie one after another, kMapValues numbers each: the position in three values, then
        // the two angles as entered. For h = 10 the first value is tan(10 deg) * 57.296, about
        // 10.10.
        double* m = &g.calibration.map[row * Calibration_Parameter::kMapValues];
        const double rad = platform::kRadPerDeg;
        m[0] = std::tan(h * rad) * kTargetDistance;
        m[1] = std::tan(v * rad) * kTargetDistance;
        m[2] = kTargetDistance;
        m[3] = h;
        m[4] = v;
    });
    // Stores the clamped row back, so that acceptSelection() finds currentPoint naming the row
    // just written.
    c.currentPoint = static_cast<std::int32_t>(row);
    c.acceptSelection();
}

// Both branches read `running`, so it is reset only after they return. The reply and the callbacks
// therefore still see active() as true.
void TargetSession::finish()
{
    if (running->kind == SessionKind::Calibration) {
        finishCalibration();
    } else {
        finishValidation();
    }
    running.reset();
}

// The fitting itself was done in take(); this judges the outcome, measures the residuals and
// reports them.
void TargetSession::finishCalibration()
{
    const Running& r = *running;
    ImgProc_Parameter transforms;
    Output_Parameter output;
    // Read after the last take(), so it holds the transforms as the fits left them.
    snapshot(transforms, output);
    std::int32_t taken = 0;
    for (const Target& t : r.targets) {
        taken += t.taken ? 1 : 0;
    }
    const std::int32_t level = transformOf(transforms, output.method).mode_enabled;
    // Two taken targets must have brought the level to 3; another level counts as a failed fit.
    // The test for taken > 0 is needed because levelAfter(0) is 1, a level that can be there
    // without any target.
    const bool fitted = taken > 0 && level == levelAfter(taken);
    const Unit unit = unitOfLevel(level);
    // Residuals: each target's fixation under the transform just fitted.
    ValidationResult fit;
    fit.unit = unit;
    std::string residuals;
    for (std::size_t i = 0; i < r.targets.size(); ++i) {
        const Target& t = r.targets[i];
        if (i > 0) {
            residuals += ',';
        }
        TargetResult& tr = fit.targets.emplace_back();
        tr.targetX = t.line.h;
        tr.targetY = t.line.v;
        tr.taken = t.taken;
        if (!t.taken) {
            // Keeps the list aligned with the target lines, as in "0.412,none,0.873".
            residuals += "none";
            continue;
        }
        const auto points = pointsOf(samplesOf(context.gaze.history, t.startIndex, t.endIndex),
                                     unit, transforms, output);
        tr.accuracy = accuracy(points, t.line.h, t.line.v);
        tr.figures = stretchFigures(points);
        residuals += fixed3(tr.accuracy.offset);
    }
    // Calling an empty std::function throws, so an unset one is replaced by the default
    // thresholds.
    summarize(fit, context.thresholds ? context.thresholds() : GradeThresholds{});
    // With three of four targets taken and fitted, the line reads "calibration_result OK fitted=3
    // targets=4 missing=1 level=4 residuals=0.412,none,0.873,0.650". After a failed fit `fitted`
    // is 0, while `missing` still counts only the targets without a fixation.
    std::string line = "calibration_result ";
    line += fitted ? "OK" : "FAILED";
    line += " fitted=" + std::to_string(fitted ? taken : 0);
    line += " targets=" + std::to_string(r.targets.size());
    line += " missing=" + std::to_string(static_cast<std::int32_t>(r.targets.size()) - taken);
    line += " level=" + std::to_string(level);
    line += " residuals=" + residuals + "\n";
    send(line);
    // Called after a failed fit as well; the flag tells the two apart.
    if (context.calibrated) {
        context.calibrated(fit, fitted);
    }
}

// All samples are evaluated here, at the end, under the transforms live now; only the unit dates
// from the beginning of the session.
void TargetSession::finishValidation()
{
    const Running& r = *running;
    ImgProc_Parameter transforms;
    Output_Parameter output;
    snapshot(transforms, output);
    std::vector<TargetFixation> fixations;
    for (const Target& t : r.targets) {
        TargetFixation& f = fixations.emplace_back();
        f.h = t.line.h;
        f.v = t.line.v;
        // A target that was missed keeps an empty sample list, which compareWithTargets() reads as
        // not taken.
        if (t.taken) {
            f.startIndex = t.startIndex;
            f.endIndex = t.endIndex;
            f.samples = samplesOf(context.gaze.history, t.startIndex, t.endIndex);
        }
    }
    const ValidationResult result =
        compareWithTargets(fixations, r.unit, transforms, output,
                           context.thresholds ? context.thresholds() : GradeThresholds{});
    send(validationReply(result));
    // Stored before the callback runs, so that lastValidation() already returns this result from
    // inside it.
    validation = result;
    if (context.validated) {
        context.validated(result);
    }
}

// Takes both groups from a single copy of the settings, rather than from two separate reads
// between which the method or a transform could change.
void TargetSession::snapshot(ImgProc_Parameter& transforms, Output_Parameter& output) const
{
    const LiveGroups groups = context.live.all();
    transforms = groups.imgProc;
    output = groups.output;
}

void TargetSession::send(const std::string& line) const
{
    // Without a reply function the line is dropped; calling an empty std::function would throw.
    if (context.reply) {
        context.reply(line);
    }
}

} // namespace ocu::quality
