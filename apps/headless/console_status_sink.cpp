// SPDX-License-Identifier: GPL-3.0-or-later
#include "apps/headless/console_status_sink.h"

#include <utility>

namespace ocu {

ConsoleStatusSink::ConsoleStatusSink() : ownConsole(std::make_unique<ConsoleWriter>())
{
    // Captures the writer's address, not this; ownConsole keeps the writer alive as long as the
    // sink.
    write = [console = ownConsole.get()](std::string_view text) {
        console->write(std::string(text));
    };
}

ConsoleStatusSink::ConsoleStatusSink(ConsoleWriter& console)
    : write([&console](std::string_view text) { console.write(std::string(text)); })
{
}

ConsoleStatusSink::ConsoleStatusSink(std::function<void(std::string_view)> writer)
    : write(std::move(writer))
{
}

void ConsoleStatusSink::showStatus(NetStatusPart part, const std::string& utf8)
{
    static constexpr std::array<const char*, 3> kPartNames = {"tcp", "udp integer", "udp string"};
    const auto index = static_cast<std::size_t>(part);
    // A negative part wraps to a huge index, so this one check covers both ends.
    if (index >= kPartNames.size()) {
        return;
    }
    // Held through the write below, so the writer must not call back into this sink: the mutex is
    // not recursive.
    std::lock_guard lock(mutex);
    std::string& last = lastTexts[index];
    // Texts start empty, so an empty first text prints nothing.
    if (last == utf8) {
        return;
    }
    last = utf8;
    // For index 1, a text of "a", line feed, "b" prints as "network udp integer: a\x0ab".
    write(std::string("network ") + kPartNames[index] + ": " + escapeControlCharacters(utf8) +
          "\n");
}

std::string ConsoleStatusSink::lastText(int part) const
{
    std::lock_guard lock(mutex);
    // The text is copied before the lock is released.
    return part >= 0 && part < static_cast<int>(lastTexts.size())
               ? lastTexts[static_cast<std::size_t>(part)]
               : std::string();
}

} // namespace ocu
