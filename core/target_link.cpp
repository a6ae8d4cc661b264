// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/target_link.h"

#include "core/app_state.h"
#include "output/recording/data_recorder.h"

namespace ocu {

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

void recordValidation(AppState& app, const quality::ValidationResult& result, int number)
{
    if (!app.dataRecorder) {
        return;
    }
    // Times and frames count from the run's first frame, as the gaze data file's do.
    const OutputSample* first = app.gaze.history.find(0);
    const double firstTime = first != nullptr ? static_cast<double>(first->cameraTime) / 1e9 : 0.0;
    const std::int64_t firstFrame = first != nullptr ? first->cameraFrameId : 0;
    std::string error;
    if (!app.dataRecorder->appendValidation(
            quality::validationFileHeader(),
            quality::validationFileRows(result, number, firstTime, firstFrame), error)) {
        app.messages.show(nullptr, kDataRecordingTitle,
                          "The validation could not be written: " + error,
                          platform::MessageButtons::Ok);
    }
}

std::unique_ptr<quality::TargetSession> makeTargetSession(AppState& app)
{
    quality::TargetSessionContext context{
        app.live,
        app.gaze,
        *app.calibrator,
        app.perfFrequency,
        [&app](const std::string& line) {
            if (app.netServer) {
                app.netServer->sendReply(line);
            }
        },
        [&app, number = 0](const quality::ValidationResult& result) mutable {
            recordValidation(app, result, ++number);
        },
        {}};
    return std::make_unique<quality::TargetSession>(std::move(context));
}

} // namespace ocu
