// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/target_link.h"

#include "core/app_state.h"
#include "output/recording/data_recorder.h"
#include "platform/kernel/kernel.h"

#include <cmath>
#include <optional>

namespace ocu {

// Carries target commands from the network into a target session and the session's results out to
// the run's records. Each TargetLink method packs its arguments into one TargetRequest and posts
// it, so the fitting and grading are left to the session. makeTargetSession wires the way back:
// replies go to the network server, finished calibrations to recordCalibration, and finished
// validations to the caller's callback. Both record functions turn a result into run figures
// through runFigures and need a data recorder to store anything.
void TargetLink::beginTargets(bool validation, int count, double timeoutSeconds,
                              std::int64_t arrivalTicks)
{
    quality::TargetRequest r;
    r.type = quality::TargetRequest::Type::Begin;
    r.kind = validation ? quality::SessionKind::Validation : quality::SessionKind::Calibration;
    r.count = count;
    r.timeoutSeconds = timeoutSeconds;
    r.arrivalTicks = arrivalTicks;
    session.post(r);
}

void TargetLink::targetLine(double h, double v, std::int64_t arrivalTicks)
{
    quality::TargetRequest r;
    r.type = quality::TargetRequest::Type::Target;
    r.h = h;
    r.v = v;
    r.arrivalTicks = arrivalTicks;
    session.post(r);
}

void TargetLink::cancelTargets(std::int64_t arrivalTicks)
{
    quality::TargetRequest r;
    r.type = quality::TargetRequest::Type::Cancel;
    r.arrivalTicks = arrivalTicks;
    session.post(r);
}

namespace {

// The figures of a target calibration or validation for the run description.
RunFigures runFigures(const AppState& app, const quality::ValidationResult& result,
                      const char* kind)
{
    RunFigures f;
    f.kind = kind;
    // The clock of the event files: host seconds since the first frame.
    const std::int64_t ticks = platform::performanceCounter() - app.firstFrameHostTicks.load();
    // For example, 25,000,000 ticks at 10,000,000 per second give 2.5 s; a frequency of 0 gives 0
    // instead of a division by zero.
    f.time = app.perfFrequency > 0
                 ? static_cast<double>(ticks) / static_cast<double>(app.perfFrequency)
                 : 0.0;
    f.unit = result.unit == quality::Unit::Pixels ? "px" : "deg";
    f.type = std::to_string(result.targets.size()) + " targets";
    for (const quality::TargetResult& t : result.targets) {
        // A target that was not taken keeps its place in the list, with NaN as its offset and no
        // precision, so it cannot pass for a perfect 0.
        f.targets.push_back({t.targetX, t.targetY, t.figures.meanX, t.figures.meanY,
                             t.taken ? t.accuracy.offset : std::nan(""),
                             t.taken ? std::optional(t.figures.precision.rmsS2S) : std::nullopt});
    }
    f.averageError = result.meanError;
    f.maximalError = result.worstError;
    f.extra = {{"taken", static_cast<double>(result.taken)},
               {"missing", static_cast<double>(result.missing)},
               {"grade", static_cast<double>(static_cast<int>(result.grade))}};
    return f;
}

} // namespace

void recordCalibration(AppState& app, const quality::ValidationResult& fit)
{
    if (app.dataRecorder) {
        app.dataRecorder->addRunFigures(runFigures(app, fit, "targetCalibration"));
    }
}

void recordValidation(AppState& app, const quality::ValidationResult& result, int number)
{
    if (!app.dataRecorder) {
        return;
    }
    // The figures are added before the file is written, so they stay in the run description even
    // when the append below fails.
    app.dataRecorder->addRunFigures(runFigures(app, result, "validation"));
    // Times and frames count from the run's first frame, as the gaze data file's do.
    const HistoryEntry* first = app.gaze.history.first();
    // Nanoseconds to seconds: a cameraTime of 2,500,000,000 becomes 2.5. With an empty history
    // both origins are 0.
    const double firstTime = first != nullptr ? static_cast<double>(first->cameraTime) / 1e9 : 0.0;
    const std::int64_t firstFrame = first != nullptr ? first->cameraFrameId : 0;
    std::string error;
    if (!app.dataRecorder->appendValidation(
            quality::validationFileHeader(),
            quality::validationFileRows(result, number, firstTime, firstFrame), error)) {
        app.messages.show(nullptr, kDataRecordingTitle,
                          "The validation could not be written: " + error,
                          platform::MessageButtons::Ok);
    } else if (number == 1) {
        // Later validations append to the same file, so its name is added only with number 1.
        app.dataRecorder->addRunFile(app.dataRecorder->validationPath().filename().string());
    }
}

std::unique_ptr<quality::TargetSession>
makeTargetSession(AppState& app, std::function<void(const quality::ValidationResult&)> validated)
{
    quality::TargetSessionContext context{app.live, app.gaze, *app.calibrator};
    context.ticksPerSecond = app.perfFrequency;
    // The server is looked up at each reply, not when the session is made; without one the line is
    // dropped. The callbacks hold app by reference, so it must outlive the session.
    context.reply = [&app](const std::string& line) {
        if (app.netServer) {
            app.netServer->sendReply(line);
        }
    };
    context.validated = std::move(validated);
    // Read from the live calibration settings at each call, so changed thresholds apply without a
    // new session.
    context.thresholds = [&app] { return quality::gradeThresholds(app.live.calibration()); };
    context.calibrated = [&app](const quality::ValidationResult& fit, bool) {
        recordCalibration(app, fit);
    };
    return std::make_unique<quality::TargetSession>(std::move(context));
}

} // namespace ocu
