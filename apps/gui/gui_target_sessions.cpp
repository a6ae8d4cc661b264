// SPDX-License-Identifier: GPL-3.0-or-later
#include "apps/gui/gui_target_sessions.h"

#include "core/app_state.h"
#include "platform/kernel/kernel.h"

#include <cstdio>

namespace ocu::gui {
namespace {

// The operator shows each target and the subject finds it: more time than an experiment's
// timed display needs.
constexpr double kOperatorTimeoutSeconds = 10.0;

} // namespace

GuiTargetSessions::GuiTargetSessions(AppState& appState,
                                     std::function<bool(const quality::ValidationResult&)> review,
                                     std::function<void(const std::string&)> status)
    : app(appState), reviewValidation(std::move(review)), showStatus(std::move(status)),
      validations(appState)
{
    targetSession = makeTargetSession(app, [this](const quality::ValidationResult& result) {
        if (operatorTargets && targetSession->sessionsBegun() == operatorSession) {
            // The operator decides, after this tick: a dialog now would run a nested loop
            // inside the session's own tick.
            toReview = result;
            operatorTargets.reset();
        } else {
            validations.accept(result); // the experiment's: nobody at the tracker to ask
        }
    });
    link = std::make_unique<TargetLink>(*targetSession);
    if (app.netServer) {
        app.netServer->setTargetListener(link.get());
    }
    timer.setInterval(33);
    QObject::connect(&timer, &QTimer::timeout, [this] { tick(); });
    timer.start();
}

GuiTargetSessions::~GuiTargetSessions()
{
    timer.stop();
    if (app.netServer) {
        app.netServer->setTargetListener(nullptr);
    }
}

bool GuiTargetSessions::validate()
{
    const Calibration_Parameter calibration = app.live.calibration();
    std::vector<std::pair<double, double>> targets;
    for (int k = 0; k < Calibration_Parameter::kTargets; ++k) {
        const double* row =
            &calibration.map[static_cast<std::size_t>(k) * Calibration_Parameter::kMapValues];
        if (row[2] != 0.0) {
            targets.emplace_back(row[3], row[4]);
        }
    }
    if (targets.empty()) {
        return false;
    }
    quality::TargetRequest begin;
    begin.type = quality::TargetRequest::Type::Begin;
    begin.kind = quality::SessionKind::Validation;
    begin.count = static_cast<std::int32_t>(targets.size());
    begin.timeoutSeconds = kOperatorTimeoutSeconds;
    begin.arrivalTicks = platform::performanceCounter();
    targetSession->post(begin);
    // Taken in at the next tick, before anything posted after it.
    operatorSession = targetSession->sessionsBegun() + 1;
    operatorTargets = std::move(targets);
    shown = 0;
    showNext();
    return true;
}

void GuiTargetSessions::showNext()
{
    const auto& targets = *operatorTargets;
    quality::TargetRequest line;
    line.h = targets[shown].first;
    line.v = targets[shown].second;
    line.arrivalTicks = platform::performanceCounter();
    targetSession->post(line);
    ++shown;
    if (showStatus) {
        char text[128];
        std::snprintf(text, sizeof text, "Validation: target %zu of %zu at (%.1f, %.1f) deg", shown,
                      targets.size(), line.h, line.v);
        showStatus(text);
    }
}

void GuiTargetSessions::tick()
{
    targetSession->tick(app.publishedSequence());
    if (operatorTargets && targetSession->sessionsBegun() != operatorSession) {
        operatorTargets.reset(); // the experiment began a session over the operator's
        if (showStatus) {
            showStatus("");
        }
    }
    // The next target once the one shown has its fixation (or its time ran out).
    if (operatorTargets && targetSession->active() && shown < operatorTargets->size() &&
        targetSession->targetsResolved() == static_cast<std::int32_t>(shown)) {
        showNext();
    }
    if (toReview) {
        const quality::ValidationResult result = *toReview;
        toReview.reset();
        timer.stop();
        if (showStatus) {
            showStatus("");
        }
        if (reviewValidation && reviewValidation(result)) {
            validations.accept(result);
        }
        timer.start();
    }
}

} // namespace ocu::gui
