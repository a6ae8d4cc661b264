// SPDX-License-Identifier: GPL-3.0-or-later
// Waiting in tests for something another thread or process does: poll the condition
// itself until it holds or a generous deadline passes, never a fixed sleep that hopes
// the hand-off is done by then.
#pragma once

#include <chrono>
#include <thread>

namespace ocu::testing {

// Polls `done` every `step` until it returns true (true) or `patience` has passed
// (false, after one last look).
template <class Condition>
bool waitUntil(Condition&& done, std::chrono::milliseconds patience,
               std::chrono::milliseconds step = std::chrono::milliseconds(10))
{
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return done();
        }
        std::this_thread::sleep_for(step);
    }
    return true;
}

} // namespace ocu::testing
