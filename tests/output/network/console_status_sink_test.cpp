// SPDX-License-Identifier: GPL-3.0-or-later
// The headless runner's status output prints each part's text only when it changes.
#include "output/network/console_status_sink.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ocu {
namespace {

TEST(ConsoleStatusSink, PrintsOnlyChangesPerPart)
{
    std::vector<std::string> printed;
    ConsoleStatusSink sink([&](std::string_view text) { printed.emplace_back(text); });
    sink.showStatus(0, "Connect: 127.0.0.1");
    sink.showStatus(0, "Connect: 127.0.0.1"); // refreshed after every command line
    sink.showStatus(1, "Connect: 127.0.0.1"); // same text, other part
    sink.showStatus(0, "Waiting for client (50001)");
    sink.showStatus(2, "10.0.0.2:go");
    sink.showStatus(7, "no such part");
    const std::vector<std::string> expected = {
        "network tcp: Connect: 127.0.0.1\n", "network udp integer: Connect: 127.0.0.1\n",
        "network tcp: Waiting for client (50001)\n", "network udp string: 10.0.0.2:go\n"};
    EXPECT_EQ(printed, expected);
}

} // namespace
} // namespace ocu
