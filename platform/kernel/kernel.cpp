// SPDX-License-Identifier: GPL-3.0-or-later
// POSIX implementation of the kernel services.
#include "platform/kernel/kernel.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace ocu::platform {

std::int64_t performanceCounter()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

std::int64_t performanceFrequency()
{
    return 1'000'000'000;
}

std::int64_t physicalMemoryBytes()
{
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    return pages > 0 && pageSize > 0 ? std::int64_t{pages} * pageSize : 0;
}

bool raiseCurrentThreadPriority()
{
    const auto tid = static_cast<id_t>(syscall(SYS_gettid));
    return setpriority(PRIO_PROCESS, tid, -2) == 0;
}

ThreadPriorityGrant raiseCurrentThreadToRealTime(int realTimePriority)
{
    const int highest = sched_get_priority_max(SCHED_FIFO);
    int wanted = std::clamp(realTimePriority, 1, std::max(highest, 1));
    rlimit limit{};
    // Without CAP_SYS_NICE the soft limit is the highest real-time priority allowed.
    const bool capped =
        geteuid() != 0 && getrlimit(RLIMIT_RTPRIO, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
    for (int attempt = 0; attempt < 2; ++attempt) {
        sched_param param{};
        param.sched_priority = wanted;
        if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0) {
            return {ThreadPriorityGrant::Kind::RealTime, wanted};
        }
        if (!capped || limit.rlim_cur == 0 || static_cast<int>(limit.rlim_cur) >= wanted) {
            break;
        }
        wanted = static_cast<int>(limit.rlim_cur);
    }
    // The best ordinary priority: the lowest nice value RLIMIT_NICE (or privilege) allows.
    const auto tid = static_cast<id_t>(syscall(SYS_gettid));
    for (int nice = -20; nice < 0; ++nice) {
        if (setpriority(PRIO_PROCESS, tid, nice) == 0) {
            return {ThreadPriorityGrant::Kind::Raised, nice};
        }
    }
    return {};
}

std::string priorityText(const ThreadPriorityGrant& grant)
{
    switch (grant.kind) {
    case ThreadPriorityGrant::Kind::RealTime:
        return "SCHED_FIFO:" + std::to_string(grant.value);
    case ThreadPriorityGrant::Kind::Raised:
        return "nice:" + std::to_string(grant.value);
    case ThreadPriorityGrant::Kind::Normal:
        break;
    }
    return "normal";
}

std::string lockProcessMemory()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_MEMLOCK, &limit) != 0) {
        return "memory not locked (no limit readable)";
    }
    // The limit is the lab's grant, honoured even where privilege would pass it: locking
    // every future allocation of a process that may grow by gigabytes is a decision for
    // the machine's owner (limits.d), not a default.
    if (limit.rlim_cur != RLIM_INFINITY) {
        return "memory not locked (memlock limit " + std::to_string(limit.rlim_cur / 1024) +
               " KiB)";
    }
    if (mlockall(MCL_CURRENT | MCL_FUTURE) != 0) {
        return "memory not locked (" + std::string(std::strerror(errno)) + ")";
    }
    return {};
}

bool lowerCurrentThreadPriority()
{
    // SCHED_IDLE: the thread runs on what the others leave, and a waking capture thread
    // takes the processor from it at once. Nice 19 where that class is refused.
    sched_param param{};
    if (pthread_setschedparam(pthread_self(), SCHED_IDLE, &param) == 0) {
        return true;
    }
    const auto tid = static_cast<id_t>(syscall(SYS_gettid));
    return setpriority(PRIO_PROCESS, tid, 19) == 0;
}

std::filesystem::path executablePath()
{
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path{} : path;
}

std::optional<std::string> environmentVariable(const char* name)
{
    const char* value = std::getenv(name);
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string(value);
}

LocalTime localTime()
{
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

void consoleWrite(std::string_view text)
{
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

} // namespace ocu::platform
