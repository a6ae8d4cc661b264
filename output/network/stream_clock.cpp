// SPDX-License-Identifier: GPL-3.0-or-later
#include "output/network/stream_clock.h"

#include <algorithm>
#include <limits>

namespace ocu {

// Publishes a pair under the slot's version, which is odd during the stores and even after them.
// The plain load and store of the counters only work with a single writing thread.
void StreamClock::observe(std::int64_t hostNs, std::int64_t cameraNs) noexcept
{
    const std::uint64_t index = written.load(std::memory_order_relaxed);
    // The ring overwrites its oldest pair: with 1024 slots, call 1024 lands in slot 0 again.
    Slot& slot = slots[index % kSlots];
    const std::uint32_t version = slot.version.load(std::memory_order_relaxed);
    slot.version.store(version + 1, std::memory_order_relaxed);
    // Keeps the odd version ahead of the payload: a reader that picks up a new stamp then sees the
    // version changed in its second check and drops the pair.
    std::atomic_thread_fence(std::memory_order_release);
    slot.hostNs.store(hostNs, std::memory_order_relaxed);
    slot.difference.store(hostNs - cameraNs, std::memory_order_relaxed);
    slot.version.store(version + 2, std::memory_order_release);
    written.store(index + 1, std::memory_order_release);
}

std::optional<std::int64_t> StreamClock::cameraTimeAt(std::int64_t hostNs) const noexcept
{
    const std::uint64_t count = written.load(std::memory_order_acquire);
    if (count == 0) {
        return std::nullopt;
    }
    struct Pair
    {
        std::int64_t host;
        std::int64_t difference;
    };
    std::array<Pair, kSlots> pairs{};
    std::size_t n = 0;
    std::int64_t newest = std::numeric_limits<std::int64_t>::min();
    for (const Slot& slot : slots) {
        const std::uint32_t before = slot.version.load(std::memory_order_acquire);
        if (before == 0 || before % 2 != 0) {
            continue; // never written, or being written now
        }
        const Pair pair{slot.hostNs.load(std::memory_order_relaxed),
                        slot.difference.load(std::memory_order_relaxed)};
        std::atomic_thread_fence(std::memory_order_acquire);
        if (slot.version.load(std::memory_order_relaxed) != before) {
            continue; // rewritten while read
        }
        pairs[n++] = pair;
        newest = std::max(newest, pair.host);
    }
    if (n == 0) {
        return std::nullopt;
    }
    std::int64_t smallest = std::numeric_limits<std::int64_t>::max();
    for (std::size_t i = 0; i < n; ++i) {
        // Age is measured from the newest pair kept, not from hostNs. That pair always passes, so
        // smallest is set whenever n is above zero. With differences of 5, 3 and 9 ms, host time
        // 100 ms gives 97 ms.
        if (newest - pairs[i].host <= kWindowNs) {
            smallest = std::min(smallest, pairs[i].difference);
        }
    }
    return hostNs - smallest;
}

std::int64_t ticksToNanoseconds(std::int64_t ticks, std::int64_t frequency) noexcept
{
    // A frequency of zero or less returns the ticks unchanged, which also avoids dividing by zero.
    // At 10 MHz, 25 ticks become 2500 ns.
    if (frequency == 1'000'000'000 || frequency <= 0) {
        return ticks;
    }
    return static_cast<std::int64_t>(static_cast<long double>(ticks) * 1e9L /
                                     static_cast<long double>(frequency));
}

} // namespace ocu
