// SPDX-License-Identifier: GPL-3.0-or-later
// Kernel services the tracker relies on, mapped onto POSIX.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ocu::platform {

// Monotonic high-resolution counter in ticks of performanceFrequency() per second.
// Here one tick is one nanosecond of CLOCK_MONOTONIC.
std::int64_t performanceCounter();
std::int64_t performanceFrequency();

// The machine's physical memory, bytes; 0 when the system does not say.
std::int64_t physicalMemoryBytes();

// Raises the calling thread two steps above normal (nice -2). Returns false when the
// system refuses (no privilege); the caller carries on at normal priority.
bool raiseCurrentThreadPriority();
// What the capture thread was granted: SCHED_FIFO at `value` (allowed by
// RLIMIT_RTPRIO or CAP_SYS_NICE), else the best ordinary priority, nice `value`
// (RLIMIT_NICE), else nothing above normal.
struct ThreadPriorityGrant
{
    enum class Kind { RealTime, Raised, Normal };
    Kind kind = Kind::Normal;
    int value = 0;
};
// Raises the calling thread as far as the process may: real time (SCHED_FIFO, priority
// `realTimePriority` or the RLIMIT_RTPRIO limit when that is lower), else the lowest
// nice value allowed. Never fails; the result says what was granted.
ThreadPriorityGrant raiseCurrentThreadToRealTime(int realTimePriority = 50);
// "SCHED_FIFO:50" (real time), "nice:-10" or "normal": one word, for status lines.
std::string priorityText(const ThreadPriorityGrant& grant);

// Locks the process's memory, present and future (mlockall), so that a page fault cannot
// stall a frame. Done only when the locked-memory limit (RLIMIT_MEMLOCK) is unlimited:
// with a finite limit, allocations beyond it would later fail. Empty on success, else
// why the memory stays unlocked.
std::string lockProcessMemory();

// Lowers the calling thread below every normal thread (SCHED_IDLE, else nice 19), for
// background work that must yield the processor to the capture thread at once. Returns
// false when the system refuses both.
bool lowerCurrentThreadPriority();

// Full path of the running executable; empty when it cannot be read.
std::filesystem::path executablePath();

// The value of an environment variable, or nothing when it is unset.
std::optional<std::string> environmentVariable(const char* name);

struct LocalTime
{
    int year = 0;  // e.g. 2026
    int month = 0; // 1..12
    int day = 0;   // 1..31
    int hour = 0;
    int minute = 0;
    int second = 0;
};

// The local calendar time now.
LocalTime localTime();

// Diagnostic text on the console (standard output), written at once.
void consoleWrite(std::string_view text);

} // namespace ocu::platform
