// SPDX-License-Identifier: GPL-3.0-or-later
// Calibration and validation sessions in the window program: those the experiment drives
// over the network, and Command > Validate, whose fixations the operator clicks on the time
// line as for a calibration.
#pragma once

#include "core/target_link.h"
#include "platform/kernel/message_box.h"
#include "quality/target_session.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QTimer>

namespace ocu {

class AppState;

namespace gui {

// Owned by the program after the calibrator exists; ticks its session every 33 ms with the
// published sequence. GUI thread.
class GuiTargetSessions
{
public:
    // `review` shows a finished validation of Command > Validate and returns the
    // operator's choice: true keeps it (HHMMSSval.csv), false discards it. `status` shows
    // which target to look at next, and a click that found no fixation.
    GuiTargetSessions(AppState& appState,
                      std::function<bool(const quality::ValidationResult&)> review,
                      std::function<void(const std::string&)> status);
    ~GuiTargetSessions();
    GuiTargetSessions(const GuiTargetSessions&) = delete;
    GuiTargetSessions& operator=(const GuiTargetSessions&) = delete;

    // Command > Validate: starts over with the defined rows of the object map, in their
    // order. Each target's fixation is the one the operator then clicks on the time line
    // (or takes with Space), as for a calibration; after the last one the result goes to
    // the review. False (and nothing starts) without a defined row.
    bool validate();
    // Command > Validate under way: the time line's clicks are its fixations.
    bool validating() const { return operatorTargets.has_value(); }
    // A click on the time line: the clicked fixation's history indices (inclusive), or
    // none when it hit no fixation bar. Taken for the next target while validating (true);
    // otherwise false, and the click is the calibration's.
    bool takeFixation(std::optional<std::pair<std::int64_t, std::int64_t>> fixation);

    // One tick: the experiment's session, a finished validation's dialog.
    void tick();

    quality::TargetSession& session() { return *targetSession; }
    const ValidationLog& log() const { return validations; }

private:
    void showNext(const char* before);

    AppState& app;
    std::function<bool(const quality::ValidationResult&)> reviewValidation;
    std::function<void(const std::string&)> showStatus;
    ValidationLog validations;
    std::unique_ptr<quality::TargetSession> targetSession;
    std::unique_ptr<TargetLink> link;
    // Command > Validate under way: its targets with the fixations taken so far, and the
    // unit of the transform in force when it began.
    std::optional<std::vector<quality::TargetFixation>> operatorTargets;
    std::size_t taken = 0;
    quality::Unit operatorUnit = quality::Unit::Pixels;
    std::optional<quality::ValidationResult> toReview; // shown after the tick
    QTimer timer;
};

} // namespace gui
} // namespace ocu
