// SPDX-License-Identifier: GPL-3.0-or-later
#include "apps/gui/gui_target_sessions.h"

#include "core/app_state.h"
#include "platform/kernel/kernel.h"

#include <cstdio>

namespace ocu::gui {

GuiTargetSessions::GuiTargetSessions(AppState& appState,
                                     std::function<bool(const quality::ValidationResult&)> review,
                                     std::function<void(const std::string&)> status)
    : app(appState), reviewValidation(std::move(review)), showStatus(std::move(status)),
      validations(appState)
{
    // The experiment's validations: nobody at the tracker to ask.
    targetSession = makeTargetSession(
        app, [this](const quality::ValidationResult& result) { validations.accept(result); });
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
    const LiveGroups live = app.live.all();
    const Calibration_Parameter& calibration = live.calibration;
    std::vector<quality::TargetFixation> targets;
    for (int k = 0; k < Calibration_Parameter::kTargets; ++k) {
        const double* row =
            &calibration.map[static_cast<std::size_t>(k) * Calibration_Parameter::kMapValues];
        if (row[2] != 0.0) {
            quality::TargetFixation& t = targets.emplace_back();
            t.h = row[3];
            t.v = row[4];
        }
    }
    if (targets.empty()) {
        operatorTargets.reset();
        return false;
    }
    operatorTargets = std::move(targets);
    taken = 0;
    operatorUnit = quality::unitOfTransforms(live.imgProc, live.output);
    toReview.reset();
    showNext("");
    return true;
}

void GuiTargetSessions::showNext(const char* before)
{
    if (!showStatus) {
        return;
    }
    const quality::TargetFixation& next = (*operatorTargets)[taken];
    // What the operator needs first comes first: the status bar's part may cut the end.
    char text[192];
    std::snprintf(text, sizeof text,
                  "%sValidation %zu/%zu: (%.1f, %.1f) deg; click its fixation or press Space",
                  before, taken + 1, operatorTargets->size(), next.h, next.v);
    showStatus(text);
}

bool GuiTargetSessions::takeFixation(std::optional<std::pair<std::int64_t, std::int64_t>> fixation)
{
    if (!operatorTargets) {
        return false;
    }
    const SampleHistory& history = app.gaze.history;
    const std::int64_t stored = history.size();
    // A fixation that began in history the memory limit has released is none either.
    if (!fixation || fixation->first > fixation->second || fixation->first < history.oldest() ||
        fixation->second >= stored) {
        showNext("No fixation there. ");
        return true;
    }
    // A copy of the samples as they are now: the comparison comes after the last target.
    quality::TargetFixation& target = (*operatorTargets)[taken];
    target.startIndex = fixation->first;
    target.endIndex = fixation->second;
    target.samples.clear();
    for (std::int64_t i = fixation->first; i <= fixation->second; ++i) {
        target.samples.push_back(history[i]);
    }
    ++taken;
    if (taken < operatorTargets->size()) {
        showNext("");
        return true;
    }
    // Under the transform in force now, in the unit it had when the validation began.
    const LiveGroups live = app.live.all();
    toReview = quality::compareWithTargets(*operatorTargets, operatorUnit, live.imgProc,
                                           live.output, quality::gradeThresholds(live.calibration));
    operatorTargets.reset();
    if (showStatus) {
        showStatus("");
    }
    return true;
}

void GuiTargetSessions::tick()
{
    targetSession->tick(app.publishedSequence());
    if (toReview) {
        // Shown here rather than inside the time line's click: the dialog runs a loop of
        // its own, which must not run inside another view's tick.
        const quality::ValidationResult result = *toReview;
        toReview.reset();
        timer.stop();
        if (reviewValidation && reviewValidation(result)) {
            validations.accept(result);
        }
        timer.start();
    }
}

} // namespace ocu::gui
