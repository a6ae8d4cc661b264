// SPDX-License-Identifier: GPL-3.0-or-later
// Calibration and validation driven by the experiment: the network server's target
// commands handed to a TargetSession that works on the application state.
#pragma once

#include "output/network/net_server.h"
#include "quality/target_session.h"

#include <functional>
#include <memory>

namespace ocu {

class AppState;

// Forwards the network thread's target commands to the session's queue.
class TargetLink final : public NetTargetListener
{
public:
    explicit TargetLink(quality::TargetSession& targetSession) : session(targetSession) {}
    void beginTargets(bool validation, int count, double timeoutSeconds,
                      std::int64_t arrivalTicks) override;
    void targetLine(double h, double v, std::int64_t arrivalTicks) override;
    void cancelTargets(std::int64_t arrivalTicks) override;

private:
    quality::TargetSession& session;
};

// Appends an accepted validation to the run's HHMMSSval.csv through the data recorder (the
// run's `number`th) and adds its figures to the run description; a failure is shown in a
// box. GUI thread (or the headless main loop).
void recordValidation(AppState& app, const quality::ValidationResult& result, int number);

// Adds a finished target calibration's figures (its residuals per target) to the run
// description. GUI thread (or the headless main loop).
void recordCalibration(AppState& app, const quality::ValidationResult& fit);

// The run's accepted validations, numbered from 1 as they reach HHMMSSval.csv.
class ValidationLog
{
public:
    explicit ValidationLog(AppState& appState) : app(appState) {}
    void accept(const quality::ValidationResult& result) { recordValidation(app, result, ++count); }
    int accepted() const { return count; }

private:
    AppState& app;
    int count = 0;
};

// A target session over the application state and its calibrator (which must exist and
// outlive it): replies go to the network client. GUI thread (or the headless main loop).
// `validated` receives each finished validation (the headless runner accepts each into a
// ValidationLog; the window program asks the operator first).
std::unique_ptr<quality::TargetSession>
makeTargetSession(AppState& app, std::function<void(const quality::ValidationResult&)> validated);

} // namespace ocu
