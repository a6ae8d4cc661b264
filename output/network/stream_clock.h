// SPDX-License-Identifier: GPL-3.0-or-later
// The stream's clock read at any moment: the camera clock of the time column, estimated
// from the host clock through the pairs of host and camera stamps of recent frames.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>

namespace ocu {

// A frame's host stamp is taken after the camera stamped it, by a delay that varies from
// frame to frame (rendering or transfer, then the wait for the capture thread). The smallest
// difference host - camera over the recent frames is the closest to the clocks' true
// offset, so the camera time at a host moment h is h minus that smallest difference: the
// time the camera's clock showed then, up to the shortest delay seen (a constant that
// no host-side measurement can remove). "Recent" is the last kSlots frames no older than
// kWindowNs before the newest, so a camera clock that drifts against the host's is
// followed within the window. The run's first frames come late, so the clock settles
// once frames arrive with their usual delay (within the first second).
//
// observe() is the capture thread's (no lock, no allocation); cameraTimeAt() may be called
// on any thread at the same time.
class StreamClock
{
public:
    // Four seconds: long enough that a busy moment (frames all taken late) does not move
    // the clock, short enough that a camera clock 50 ppm off the host's moves it by
    // 0.2 ms at most.
    static constexpr std::size_t kSlots = 1024;
    static constexpr std::int64_t kWindowNs = 4'000'000'000;

    // Both stamps in nanoseconds (host ticks already converted).
    void observe(std::int64_t hostNs, std::int64_t cameraNs) noexcept;
    // The camera time at host moment `hostNs`, nothing before the first observe().
    std::optional<std::int64_t> cameraTimeAt(std::int64_t hostNs) const noexcept;

private:
    struct Slot
    {
        std::atomic<std::uint32_t> version{0}; // odd while being written
        std::atomic<std::int64_t> hostNs{0};
        std::atomic<std::int64_t> difference{0}; // host - camera
    };
    std::array<Slot, kSlots> slots;
    std::atomic<std::uint64_t> written{0};
};

// Host performance-counter ticks in nanoseconds, exact when the frequency is 1e9.
std::int64_t ticksToNanoseconds(std::int64_t ticks, std::int64_t frequency) noexcept;

} // namespace ocu
