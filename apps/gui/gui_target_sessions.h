// SPDX-License-Identifier: GPL-3.0-or-later
// Calibration and validation sessions in the window program: those the experiment drives
// over the network, and Command > Validate, which shows the object map's targets in turn.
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
    // which target to look at next.
    GuiTargetSessions(AppState& appState,
                      std::function<bool(const quality::ValidationResult&)> review,
                      std::function<void(const std::string&)> status);
    ~GuiTargetSessions();
    GuiTargetSessions(const GuiTargetSessions&) = delete;
    GuiTargetSessions& operator=(const GuiTargetSessions&) = delete;

    // Command > Validate: starts over with the defined rows of the object map, one after
    // the other; each target's fixation is the first one that starts after the previous
    // target was taken. False (and nothing starts) without a defined row.
    bool validate();

    // One tick: the session, the next target of Command > Validate, a finished
    // validation's dialog.
    void tick();

    quality::TargetSession& session() { return *targetSession; }
    const ValidationLog& log() const { return validations; }

private:
    void showNext();

    AppState& app;
    std::function<bool(const quality::ValidationResult&)> reviewValidation;
    std::function<void(const std::string&)> showStatus;
    ValidationLog validations;
    std::unique_ptr<quality::TargetSession> targetSession;
    std::unique_ptr<TargetLink> link;
    // Command > Validate under way: its targets and how many were shown.
    std::optional<std::vector<std::pair<double, double>>> operatorTargets;
    std::size_t shown = 0;
    // The session number Command > Validate's begin gets: a session the experiment began
    // over it, or after it, is not the operator's.
    std::uint64_t operatorSession = 0;
    std::optional<quality::ValidationResult> toReview; // shown after the tick
    QTimer timer;
};

} // namespace gui
} // namespace ocu
