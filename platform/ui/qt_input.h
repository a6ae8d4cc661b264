// SPDX-License-Identifier: GPL-3.0-or-later
// Mouse and timer plumbing that windows and dialogs share: Qt's mouse events in the
// layer's terms, and timers known by an id. Private to platform/ui. GUI thread only.
#pragma once

#include "platform/ui/ui_types.h"

#include <functional>
#include <map>
#include <optional>

#include <QPointer>
#include <QTimer>

class QMouseEvent;
class QObject;

namespace ocu::platform {

// The position (in the receiving widget), held buttons and modifiers of `e`.
MouseEvent toMouseEvent(const QMouseEvent& e, MouseAction action);

// The press or release of the left or right button; nothing for the other buttons.
std::optional<MouseAction> buttonAction(const QMouseEvent& e, bool press);

// Timers by id. Starting an id that runs restarts it with the new interval. Each timer
// is a child of the owner given to start() and dies with it.
class IdTimers
{
public:
    void start(QObject* owner, int id, int intervalMs, std::function<void(int)> fire);
    void kill(int id);
    bool has(int id) const;
    void stopAll();

private:
    std::map<int, QPointer<QTimer>> timers;
};

} // namespace ocu::platform
