// SPDX-License-Identifier: GPL-3.0-or-later
// The network status texts on the console, for the headless runner.
#pragma once

#include "output/network/net_server.h"

#include <array>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace ocu {

// Prints a status text when it differs from the last one of its part, as
// "network <part name>: <text>" (part names "tcp", "udp integer", "udp string").
// Writes through `write` (the console by default). Any thread.
class ConsoleStatusSink final : public NetStatusSink
{
public:
    ConsoleStatusSink();
    explicit ConsoleStatusSink(std::function<void(std::string_view)> writer);

    void showStatus(int part, const std::string& utf8) override;

    // The last text of a part (empty before the first); any thread.
    std::string lastText(int part) const;

private:
    mutable std::mutex mutex; // guards lastTexts and serialises the writes
    std::array<std::string, 3> lastTexts;
    std::function<void(std::string_view)> write;
};

} // namespace ocu
