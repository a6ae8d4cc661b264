// SPDX-License-Identifier: GPL-3.0-or-later
// Counts the allocations one chosen thread makes. Linking allocation_counter.cpp into a
// test executable replaces operator new (all forms) and aligned_alloc, which Asio uses
// for its handler memory, for the whole program: keep such tests in executables of their
// own (the ocu::allocation_counter object library).
#pragma once

#include <thread>

namespace ocu::testing {

// From now on, allocations made on `thread` are counted; the count starts at 0. A
// default-constructed id stops the counting.
void watchAllocations(std::thread::id thread);
// Allocations counted since the last watchAllocations.
long watchedAllocations();

} // namespace ocu::testing
