// SPDX-License-Identifier: GPL-3.0-or-later
// GUI tests: one QApplication for the whole test program, and a way to act on a modal
// dialog from inside its own event loop.
#pragma once

#include <functional>

class QWidget;

namespace ocu::testing {

// Runs `act` with the active modal widget once the event loop has started showing it;
// the action must end the dialog. Bounded: gives up after `timeoutMs`.
void whenModal(std::function<void(QWidget*)> act, int timeoutMs = 5000);

} // namespace ocu::testing
