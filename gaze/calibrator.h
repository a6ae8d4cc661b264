// SPDX-License-Identifier: GPL-3.0-or-later
// Calibration: sample statistics, the passive eyeball-model fits and the target
// calibration that maps camera angles onto the object map.
#pragma once

#include "gaze/gaze_engine.h"
#include "gaze/output_sample.h"
#include "gaze_model/gaze_transforms.h"
#include "settings/live_settings.h"
#include "settings/settings_groups.h"

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace ocu {

// Summary of one channel over a set of samples.
struct RunningStat
{
    double mean = 0.0;
    double sd = 0.0; // sample standard deviation (divisor n - 1), set by finish()
    double n = 0.0;
    double sum = 0.0;
    double sumSquares = 0.0; // squared deviations from the mean, set by finish()
    double max = 0.0;
    double min = 0.0;
    std::vector<double> values; // every added value, in order

    void add(double value);
    // Computes sumSquares and sd; does nothing with fewer than two values.
    void finish();
    // Back to zero; keeps the capacity of `values` for the next round.
    void clear();
};

// The sixteen channels of a set of OutputSamples.
struct SampleStats
{
    enum Channel : int {
        PupilX = 0,
        PupilY = 1,
        ReflectionX = 2,
        ReflectionY = 3,
        MajorAxis = 4,
        MinorAxis = 5,
        MajorSlope = 6,
        MinorSlope = 7,
        MajorAngle = 8, // atan(majorSlope), degrees
        MinorAngle = 9, // atan(minorSlope), degrees
        AxisRatio = 10, // minor / major
        TiltAngle = 11, // acos(minor / major), degrees
        OutX = 12,
        OutY = 13,
        ImageWidth = 14,
        ImageHeight = 15,
    };
    static constexpr int kChannels = 16;

    std::array<RunningStat, kChannels> channels{};

    void add(const HistoryEntry& sample);
    void add(const OutputSample& sample) { add(HistoryEntry::of(sample)); }
    void finish();
    void clear();
    // A target row without data has no value in channel 0.
    bool empty() const { return channels[PupilX].n == 0.0; }
};

class Calibrator;

// The Calibration dialog as the calibration sees it. calibrateFixation shows it
// modally; its OK action calls Calibrator::acceptSelection.
class CalibrationDialog
{
public:
    virtual ~CalibrationDialog() = default;
    // Runs the dialog for `calibrator` until it closes; 1 for OK, 0 for Cancel.
    virtual int exec(Calibrator& calibrator) = 0;
};

// Everything of the application state that the calibration touches.
struct CalibrationContext
{
    LiveSettings& live;
    const GazeEngine& gaze;
    std::function<std::int64_t()> publishedSequence; // lastSequence, read under the lock
    std::function<void()> requestPause;              // returns once capture is parked
    std::function<void()> resumeCapture;
    std::function<void(std::string_view)> console; // diagnostic text
};

// Calibration state and operations. Owned by the application state; GUI thread only.
// Results replace the live transforms in updates of the live settings.
class Calibrator
{
public:
    static constexpr int kTargets = Calibration_Parameter::kTargets;

    // Limits of the passive sample gathering.
    static constexpr std::int64_t kPassiveWalkLimit = 50000;
    static constexpr std::int32_t kPassiveSampleLimit = 5000;
    static constexpr std::int32_t kPassiveMinimumSamples = 500;
    static constexpr std::int64_t kPassiveMinimumWalk = 5000;

    std::deque<HistoryEntry> selection; // samples of the fixation being calibrated
    SampleStats selectionStats;
    std::int32_t currentPoint = 0; // target row offered for the next selection
    pc_param pc;                   // working copies
    rc_param rc;
    pr_param pr;
    std::array<SampleStats, kTargets> pointStats{};

    // The working copies start as copies of the live transforms (a missing
    // reflection-centre model takes its centre and offset from the other two).
    explicit Calibrator(CalibrationContext ctx);
    ~Calibrator();
    Calibrator(const Calibrator&) = delete;
    Calibrator& operator=(const Calibrator&) = delete;

    // The dialog that calibrateFixation shows; null shows nothing. Not owned.
    void setDialog(CalibrationDialog* dialog) { calibrationDialog = dialog; }
    // Called with the eyeball radius (pixels) each time a passive fit has put a new
    // eyeball centre and radius into the live settings; null calls nothing.
    void setEyeballFitted(std::function<void(double radiusPx)> hook)
    {
        eyeballFitted = std::move(hook);
    }

    // Passive calibration tick with the latest published sequence number. Returns
    // whether a sample set was gathered.
    bool passiveStep(std::int64_t latestIndex);
    // Passive sample gathering on history entries latestIndex down to 1 into
    // `gathered`; false when the eye has not moved enough or too few frames qualify.
    bool gatherPassiveSamples(std::int64_t latestIndex);
    // The samples of the last successful gathering.
    std::span<const PointData> gatheredSamples() const { return gathered; }

    // Eyeball-model fits on the working copies; each false on failure, leaving them.
    bool fitEyeCentre(std::span<const PointData> points);        // pc (and rc's centre)
    bool fitReflectionOffset(std::span<const PointData> points); // pr (and rc's offset)
    bool fitReflectionRadius(std::span<const PointData> points); // rc

    // "Reset Calibration".
    void reset();

    // Calibration from a clicked fixation (history indices, inclusive; only when
    // start < end and the start is still held): pauses capture, gathers the selection,
    // runs the dialog, resumes.
    // Returns the dialog's result, 0 when nothing was shown.
    int calibrateFixation(std::int64_t startIndex, std::int64_t endIndex);
    // The dialog's OK: stores the selection as row currentPoint, fits the targets,
    // moves currentPoint to the next empty row and writes it to the console.
    void acceptSelection();
    // Target fit from pointStats; false when no defined row has data.
    bool fitTargets();

private:
    struct PassiveEntry;
    struct PassiveMirror;

    bool autoMode() const;
    void refreshMirror(std::int64_t latestIndex);

    CalibrationContext context;
    CalibrationDialog* calibrationDialog = nullptr;
    std::function<void(double)> eyeballFitted;
    std::vector<PointData> gathered;
    std::unique_ptr<PassiveMirror> mirror;
    std::array<RunningStat, 4> passiveStats{}; // reused so a tick allocates nothing
};

} // namespace ocu
