// SPDX-License-Identifier: GPL-3.0-or-later
// The network status texts on the console, for the headless runner.
#pragma once

#include "apps/headless/console_writer.h"
#include "output/network/net_server.h"

#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace ocu {

// Prints a status text when it differs from the last one of its part, as
// "network <part name>: <text>" (part names "tcp", "udp integer", "udp string"), with
// control characters escaped (escapeControlCharacters): a datagram's bytes reach the
// text unchanged and must not move the cursor or forge a line of their own. Writes
// through a ConsoleWriter, so the I/O thread that calls it never waits for the console.
// Any thread.
class ConsoleStatusSink final : public NetStatusSink
{
public:
    // Standard output, through a writer of its own.
    ConsoleStatusSink();
    // Through `console`, which must outlive the sink.
    explicit ConsoleStatusSink(ConsoleWriter& console);
    // Through `writer` (tests); it must not block.
    explicit ConsoleStatusSink(std::function<void(std::string_view)> writer);

    void showStatus(NetStatusPart part, const std::string& utf8) override;

    // The last text of a part (unescaped; empty before the first); any thread.
    std::string lastText(int part) const;

private:
    std::unique_ptr<ConsoleWriter> ownConsole;
    mutable std::mutex mutex; // guards lastTexts and serialises the writes
    std::array<std::string, 3> lastTexts;
    std::function<void(std::string_view)> write;
};

} // namespace ocu
