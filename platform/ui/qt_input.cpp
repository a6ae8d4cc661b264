// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/ui/qt_input.h"

#include <utility>

#include <QMouseEvent>

namespace ocu::platform {

// Translates Qt mouse events into the layer's own type and keeps repeating timers by id. The two
// mouse functions hold no state: buttonAction() picks the action, and toMouseEvent() joins it to
// the position, buttons and modifiers. The timer map holds guarded pointers, so a timer deleted
// along with its owner reads as null and the next start() makes a new one.
MouseEvent toMouseEvent(const QMouseEvent& e, MouseAction action)
{
    MouseEvent m;
    m.action = action;
    const QPoint p = e.position().toPoint();
    m.x = p.x();
    m.y = p.y();
    m.leftHeld = (e.buttons() & Qt::LeftButton) != 0;
    m.rightHeld = (e.buttons() & Qt::RightButton) != 0;
    m.shift = (e.modifiers() & Qt::ShiftModifier) != 0;
    m.control = (e.modifiers() & Qt::ControlModifier) != 0;
    return m;
}

std::optional<MouseAction> buttonAction(const QMouseEvent& e, bool press)
{
    if (e.button() == Qt::LeftButton) {
        return press ? MouseAction::LeftDown : MouseAction::LeftUp;
    }
    if (e.button() == Qt::RightButton) {
        return press ? MouseAction::RightDown : MouseAction::RightUp;
    }
    return std::nullopt;
}

void IdTimers::start(QObject* owner, int id, int intervalMs, std::function<void(int)> fire)
{
    QPointer<QTimer>& timer = timers[id];
    // While the timer exists only its interval changes; the owner and callback of the first start
    // stay in force.
    if (timer.isNull()) {
        timer = new QTimer(owner);
        QObject::connect(timer, &QTimer::timeout, owner,
                         [fire = std::move(fire), id] { fire(id); });
    }
    timer->start(intervalMs);
}

void IdTimers::kill(int id)
{
    auto it = timers.find(id);
    if (it != timers.end()) {
        delete it->second.data();
        timers.erase(it);
    }
}

bool IdTimers::has(int id) const
{
    // An entry counts until kill(), even after stopAll() has stopped its timer.
    return timers.count(id) != 0;
}

void IdTimers::stopAll()
{
    for (auto& [id, timer] : timers) {
        if (!timer.isNull()) {
            timer->stop();
        }
    }
}

} // namespace ocu::platform
