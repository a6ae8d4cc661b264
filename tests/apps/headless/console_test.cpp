// SPDX-License-Identifier: GPL-3.0-or-later
// The headless runner's console output: only changes are printed, untrusted text is
// escaped, and a console that takes nothing never stops the caller.
#include "apps/headless/console_status_sink.h"
#include "apps/headless/console_writer.h"
#include "platform/kernel/recording_message_sink.h"
#include "tests/output/network/net_test_support.h"
#include "tests/support/loopback_and_files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace ocu {
namespace {

TEST(ConsoleStatusSink, PrintsOnlyChangesPerPart)
{
    std::vector<std::string> printed;
    ConsoleStatusSink sink([&](std::string_view text) { printed.emplace_back(text); });
    sink.showStatus(NetStatusPart::Tcp, "Connect: 127.0.0.1");
    sink.showStatus(NetStatusPart::Tcp, "Connect: 127.0.0.1"); // refreshed after every command line
    sink.showStatus(NetStatusPart::UdpInteger, "Connect: 127.0.0.1"); // same text, other part
    sink.showStatus(NetStatusPart::Tcp, "Waiting for client (50001)");
    sink.showStatus(NetStatusPart::UdpString, "10.0.0.2:go");
    sink.showStatus(static_cast<NetStatusPart>(7), "no such part");
    const std::vector<std::string> expected = {
        "network tcp: Connect: 127.0.0.1\n", "network udp integer: Connect: 127.0.0.1\n",
        "network tcp: Waiting for client (50001)\n", "network udp string: 10.0.0.2:go\n"};
    EXPECT_EQ(printed, expected);
}

// Fault: a UDP string was printed raw, so a datagram could forge a status line of its
// own or send terminal escape codes.
TEST(ConsoleStatusSink, EscapesControlCharactersOfTheText)
{
    std::vector<std::string> printed;
    ConsoleStatusSink sink([&](std::string_view text) { printed.emplace_back(text); });
    sink.showStatus(NetStatusPart::UdpString, "10.0.0.2:x\nt=1.0 frames=9 pupil=1\x1b[2J\r");
    ASSERT_EQ(printed.size(), 1u);
    EXPECT_EQ(printed[0],
              "network udp string: 10.0.0.2:x\\x0at=1.0 frames=9 pupil=1\\x1b[2J\\x0d\n");
    EXPECT_EQ(sink.lastText(2), "10.0.0.2:x\nt=1.0 frames=9 pupil=1\x1b[2J\r")
        << "the text itself is kept as received";
}

TEST(EscapeControlCharacters, KeepsPrintableUtf8AndEscapesTheRest)
{
    struct Case
    {
        std::string in;
        std::string out;
        const char* why;
    };
    const Case cases[] = {
        {"plain text 123", "plain text 123", "printable ASCII passes"},
        {std::string("a\0b", 3), "a\\x00b", "NUL"},
        {"\x07\x08\t\x7f", "\\x07\\x08\\x09\\x7f", "bell, backspace, tab, DEL"},
        {"C:\\data", "C:\\\\data", "a backslash is doubled, so \\x.. cannot be forged"},
        {"caf\xc3\xa9 \xe6\x97\xa5", "caf\xc3\xa9 \xe6\x97\xa5", "valid UTF-8 passes"},
        {"\xc2\x9b"
         "2J",
         "\\xc2\\x9b2J", "C1 control CSI (U+009B) as UTF-8"},
        {"\x9b"
         "2J",
         "\\x9b2J", "a lone CSI byte"},
        {"\xc0\xaf", "\\xc0\\xaf", "overlong encoding"},
        {"\xe6\x97", "\\xe6\\x97", "sequence cut short"},
        {"\xed\xa0\x80", "\\xed\\xa0\\x80", "UTF-16 surrogate"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(escapeControlCharacters(c.in), c.out);
    }
}

// A pipe whose read end is kept open and never read: writes to it block once its
// buffer is full.
class UnreadPipe
{
public:
    UnreadPipe()
    {
        int fds[2] = {-1, -1};
        if (::pipe(fds) == 0) {
            readEnd = fds[0];
            writeEnd = fds[1];
        }
    }
    ~UnreadPipe()
    {
        ::close(readEnd);
        ::close(writeEnd);
    }
    UnreadPipe(const UnreadPipe&) = delete;
    UnreadPipe& operator=(const UnreadPipe&) = delete;
    int readEnd = -1;
    int writeEnd = -1;
};

// Fault: with standard output a pipe that nobody reads, the status print blocked the
// network thread (TCP and UDP stalled) and the headless loop (Ctrl-C ignored).
TEST(ConsoleWriter, APipeNobodyReadsNeverBlocksTheCaller)
{
    UnreadPipe pipe;
    ASSERT_GE(pipe.writeEnd, 0);
    {
        ConsoleWriter console({pipe.writeEnd, 64, std::chrono::milliseconds(50)});
        const std::string line(200, 'x');
        // 2 MB in all, thirty times what the pipe holds.
        for (int i = 0; i < 10000; ++i) {
            console.write(line + "\n");
        }
        EXPECT_GT(console.dropped(), 0u);
    } // the destructor gives up after the drain time instead of waiting for a reader
}

TEST(ConsoleWriter, WritesEveryLineInOrderAndTellsWhatItDropped)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    {
        ConsoleWriter console({fds[1], 1000, std::chrono::milliseconds(2000)});
        for (int i = 0; i < 100; ++i) {
            EXPECT_TRUE(console.write("line " + std::to_string(i) + "\n"));
        }
    } // drained at destruction: 100 short lines fit the pipe
    ::close(fds[1]);
    const std::string text = testing::readToEnd(fds[0]);
    ::close(fds[0]);
    std::string expected;
    for (int i = 0; i < 100; ++i) {
        expected += "line " + std::to_string(i) + "\n";
    }
    EXPECT_EQ(text, expected);
}

TEST(ConsoleWriter, AReaderThatWentAwayDoesNotEndTheProcess)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]); // a write now raises SIGPIPE unless the writer blocks it
    {
        ConsoleWriter console({fds[1], 16, std::chrono::milliseconds(50)});
        console.write("nobody reads this\n");
        const auto deadline = std::chrono::steady_clock::now() + testing::kWait;
        while (console.write("more\n") && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_GT(console.dropped(), 0u) << "a broken output drops what follows";
    }
    ::close(fds[1]);
}

// The whole path: a server whose status goes to a console nobody reads keeps logging
// datagrams.
TEST(ConsoleStatusSink, NetworkKeepsWorkingWhileTheConsoleTakesNothing)
{
    UnreadPipe pipe;
    ASSERT_GE(pipe.writeEnd, 0);
    testing::ManualNetClock clock;
    testing::RecordingMessageSink messages;
    ConsoleWriter console({pipe.writeEnd, 64, std::chrono::milliseconds(50)});
    ConsoleStatusSink sink(console);
    NetServerOptions options;
    options.bindAddress = "127.0.0.1";
    NetServer server(clock, messages, 0, 0, 0, options);
    server.attachStatusBar(sink);

    // Each datagram prints a distinct ~140-byte line: 2000 of them are four pipefuls.
    const std::string body(120, 'e');
    constexpr int kCount = 2000;
    for (int i = 0; i < kCount; ++i) {
        ASSERT_TRUE(testing::sendDatagram(server.udpStrPort(), std::to_string(i) + body));
        if (i % 100 == 99) {
            // Let the receiver keep up so the kernel does not drop datagrams.
            const auto deadline = std::chrono::steady_clock::now() + testing::kWait;
            while (server.udpStringEvents().size() < static_cast<std::size_t>(i + 1) &&
                   std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            ASSERT_EQ(server.udpStringEvents().size(), static_cast<std::size_t>(i + 1))
                << "the I/O thread stalled on the console";
        }
    }
    EXPECT_GT(console.dropped(), 0u);
    server.detachStatusBar();
}

} // namespace
} // namespace ocu
