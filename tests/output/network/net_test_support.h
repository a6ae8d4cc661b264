// SPDX-License-Identifier: GPL-3.0-or-later
// A hand-driven clock, a status sink that can be waited on and a port holder for the
// network server tests (the loopback client is tests/support's). Every wait is bounded.
#pragma once

#include "output/network/net_server.h"
#include "tests/support/loopback_client.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ocu::testing {

constexpr std::chrono::seconds kWait{5};

class ManualNetClock final : public NetClock
{
public:
    std::atomic<std::int64_t> ticks{0};
    std::atomic<std::int64_t> firstTicks{0};
    std::atomic<std::int64_t> frequency{1000};
    std::atomic<std::int64_t> firstCameraTime{0};

    std::int64_t now() const override { return ticks.load(); }
    std::int64_t firstFrameHostTicks() const override { return firstTicks.load(); }
    std::int64_t perfFrequency() const override { return frequency.load(); }
    std::int64_t firstFrameCameraTime() const override { return firstCameraTime.load(); }
};

// Records every status text and lets a test wait until a text has been shown n times.
class RecordingStatusSink final : public NetStatusSink
{
public:
    void showStatus(NetStatusPart part, const std::string& utf8) override;
    // Times `text` was shown in `part` so far.
    int count(int part, const std::string& text) const;
    // Waits (at most kWait) until `text` has been shown `times` times in `part`.
    bool waitFor(int part, const std::string& text, int times);
    std::vector<std::pair<int, std::string>> all() const;

private:
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<int, std::string>> texts;
};

// A socket bound to 127.0.0.1 on a free port (TCP listening, or UDP), holding it until
// destroyed; for "port in use" cases.
class PortHolder
{
public:
    enum class Kind { Tcp, Udp };
    explicit PortHolder(Kind kind, std::uint16_t port = 0, bool reuseAddress = false);
    ~PortHolder();
    PortHolder(const PortHolder&) = delete;
    PortHolder& operator=(const PortHolder&) = delete;
    bool ok() const { return fd >= 0; }
    std::uint16_t port() const { return boundPort; }
    void release();

private:
    int fd = -1;
    std::uint16_t boundPort = 0;
};

} // namespace ocu::testing
