// SPDX-License-Identifier: GPL-3.0-or-later
// Target calibration and validation driven by the experiment: after a begin request
// the next target lines are taken one by one, each by the first fixation that starts
// after its line arrived, and the result goes back as one reply line.
#pragma once

#include "gaze/calibrator.h"
#include "gaze/fixation_tracker.h"
#include "gaze/gaze_engine.h"
#include "quality/validation.h"
#include "settings/live_settings.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace ocu::quality {

enum class SessionKind : int {
    Calibration = 0,
    Validation = 1,
};

// What the experiment asked, as the network thread hands it over. Times are host
// performance-counter ticks of the moment the line was handled, the clock of
// OutputSample::hostTicks.
struct TargetRequest
{
    enum class Type { Begin, Target, Cancel };
    Type type = Type::Target;
    SessionKind kind = SessionKind::Calibration; // Begin
    std::int32_t count = 0;                      // Begin: target lines that follow
    double timeoutSeconds = 0.0;                 // Begin: latest fixation start after a line
    double h = 0.0;                              // Target: the target's angles, degrees
    double v = 0.0;
    std::int64_t arrivalTicks = 0;
};

// Everything the session reads and changes.
struct TargetSessionContext
{
    LiveSettings& live; // transforms, method, object map, fixation thresholds
    const GazeEngine& gaze;
    Calibrator& calibrator;
    std::int64_t ticksPerSecond = 1'000'000'000;              // of hostTicks
    std::function<void(const std::string&)> reply{};          // one line to the client
    std::function<void(const ValidationResult&)> validated{}; // each finished validation
    std::function<GradeThresholds()> thresholds{};            // null: the defaults
    // Each finished target calibration: its targets with the residuals under the fitted
    // transform (figured as a validation of the fit's own fixations) and whether it took.
    std::function<void(const ValidationResult&, bool fitted)> calibrated{};
};

// A copy of one entry of the sample history.
using HistorySample = std::remove_cvref_t<decltype(std::declval<const SampleHistory&>()[0])>;

// Gaze of one sample under the given transforms, in `unit`; invalid without a pupil or
// when the method yields nothing. Angles use the transform of output.method.
GazePoint gazeUnderTransforms(const HistorySample& sample, const ImgProc_Parameter& transforms,
                              const Output_Parameter& output, Unit unit);

// The unit the method's live transform gives: object angles from a target calibration,
// camera angles from an eyeball model, pixels otherwise.
Unit unitOfLevel(std::int32_t modeEnabled);

// The unit the transform of output.method gives now.
Unit unitOfTransforms(const ImgProc_Parameter& transforms, const Output_Parameter& output);

// One target of a validation with the fixation taken for it: history indices (inclusive)
// and a copy of its samples; no samples when no fixation was taken.
struct TargetFixation
{
    double h = 0.0; // the target's angles, degrees
    double v = 0.0;
    std::int64_t startIndex = 0;
    std::int64_t endIndex = 0;
    std::vector<HistorySample> samples;
};

// The validation's comparison: each fixation's samples under the transforms, in `unit`,
// against its target's angle; the figures per target, then the summary and grade.
ValidationResult compareWithTargets(std::span<const TargetFixation> targets, Unit unit,
                                    const ImgProc_Parameter& transforms,
                                    const Output_Parameter& output, const GradeThresholds& limits);

// One driven session at a time. post() from any thread (the network thread); tick() on
// the thread that owns the calibration (GUI thread, or the headless main loop).
class TargetSession
{
public:
    // Default time a target's fixation may take to start after its line.
    static constexpr double kDefaultTimeoutSeconds = 3.0;

    explicit TargetSession(TargetSessionContext ctx);

    // Any thread. Queued for the next tick.
    void post(const TargetRequest& request);

    // Owner thread. Takes the queued requests, then the fixations of the history up to
    // `latestIndex` (the published sequence number), and replies when a session ends.
    void tick(std::int64_t latestIndex);

    bool active() const { return running.has_value(); }
    // Of the session under way: target lines taken in, and those decided (taken or
    // missing); 0 when none runs. Owner thread.
    std::int32_t targetsReceived() const;
    std::int32_t targetsResolved() const;
    // Sessions begun so far; the one under way (or last finished) is number sessionsBegun().
    std::uint64_t sessionsBegun() const { return begun; }
    // The last finished validation, if any. Owner thread.
    const std::optional<ValidationResult>& lastValidation() const { return validation; }

private:
    struct Target
    {
        TargetRequest line;
        bool resolved = false;
        bool taken = false;
        std::int64_t startIndex = 0;
        std::int64_t endIndex = 0;
    };
    struct Running
    {
        SessionKind kind = SessionKind::Calibration;
        std::int32_t count = 0;
        std::int64_t timeoutTicks = 0;
        Unit unit = Unit::Pixels; // validation: fixed when the session begins
        std::vector<Target> targets;
        FixationTracker tracker;
        std::int64_t lastTakenEnd = -1;
    };
    enum class Outcome { Wait, Missing, Taken };

    void begin(const TargetRequest& request, std::int64_t latestIndex);
    Outcome resolve(Target& target, const Target* next, std::int64_t latestIndex,
                    double minDuration);
    void take(Target& target, const Fixation& fixation);
    void finish();
    void finishCalibration();
    void finishValidation();
    void snapshot(ImgProc_Parameter& transforms, Output_Parameter& output) const;
    void send(const std::string& line) const;

    TargetSessionContext context;
    std::mutex inboxMutex; // guards inbox
    std::vector<TargetRequest> inbox;
    std::vector<TargetRequest> taking; // reused by tick
    std::optional<Running> running;
    std::optional<ValidationResult> validation;
    std::uint64_t begun = 0;
};

} // namespace ocu::quality
