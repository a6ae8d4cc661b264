// SPDX-License-Identifier: GPL-3.0-or-later
// NetServer over real sockets on 127.0.0.1, on ports the system picks at run time.
#include "output/network/net_server.h"
#include "platform/kernel/recording_message_sink.h"
#include "tests/output/network/net_test_support.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <boost/format.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <sys/socket.h>
#include <unistd.h>

namespace ocu {
namespace {

using testing::LoopbackClient;
using testing::PortHolder;

constexpr const char* kConnected = "Connect: 127.0.0.1";

class NetServerTest : public ::testing::Test
{
protected:
    // A server on free loopback ports; `tcp`, `udpInt`, `udpStr` may name ports in use.
    void startServer(std::uint16_t tcp = 0, std::uint16_t udpInt = 0, std::uint16_t udpStr = 0,
                     std::size_t maxQueuedLines = 4096)
    {
        NetServerOptions options;
        options.bindAddress = "127.0.0.1";
        options.retryPause = std::chrono::milliseconds(20);
        options.maxQueuedLines = maxQueuedLines;
        server = std::make_unique<NetServer>(clock, messages, tcp, udpInt, udpStr, options);
        server->attachStatusBar(status);
    }

    std::string waiting() const
    {
        return "Waiting for client (" + std::to_string(server->tcpPort()) + ")";
    }

    // Polls `done` until it holds or kWait has passed.
    template <class Condition> static bool eventually(Condition done)
    {
        return testing::waitUntil(done, testing::kWait, std::chrono::milliseconds(5));
    }

    // Connects and waits until the server has taken the client.
    void connect(LoopbackClient& client, int receiveBuffer = 0)
    {
        const int before = status.count(0, kConnected);
        ASSERT_EQ(client.connect(server->tcpPort(), receiveBuffer), 0);
        ASSERT_TRUE(status.waitFor(0, kConnected, before + 1));
    }

    // Sends a line and waits until the server has handled it: every handled line but
    // "disconnect" ends by showing "Connect: ..." again.
    void command(LoopbackClient& client, const std::string& line)
    {
        const int before = status.count(0, kConnected);
        ASSERT_TRUE(client.send(line));
        ASSERT_TRUE(status.waitFor(0, kConnected, before + 1)) << line;
    }

    OutputSample sample(double seconds, double x) const
    {
        OutputSample s;
        s.cameraTime = clock.firstCameraTime.load() + static_cast<std::int64_t>(seconds * 1e9);
        s.outX = x;
        s.outY = -12.345;
        s.outPupil = 25.5;
        s.outOpenRatio = 98.7;
        return s;
    }

    testing::ManualNetClock clock;
    testing::RecordingMessageSink messages;
    testing::RecordingStatusSink status;
    std::unique_ptr<NetServer> server;
};

TEST_F(NetServerTest, AttachShowsThePorts)
{
    startServer();
    const auto texts = status.all();
    ASSERT_GE(texts.size(), 3u);
    EXPECT_EQ(texts[0], std::make_pair(0, "tcp:" + std::to_string(server->tcpPort())));
    EXPECT_EQ(texts[1], std::make_pair(1, "udp integer:" + std::to_string(server->udpIntPort())));
    EXPECT_EQ(texts[2], std::make_pair(2, "udp string:" + std::to_string(server->udpStrPort())));
    EXPECT_TRUE(messages.shown().empty());
}

TEST_F(NetServerTest, HelloIsAnsweredWithExactlyWorld)
{
    startServer();
    LoopbackClient client;
    connect(client);
    ASSERT_TRUE(client.send("hello\nhello\n"));
    // A line terminator after the first reply would shift the second one.
    EXPECT_EQ(client.read(10), "worldworld");
}

TEST_F(NetServerTest, StartStreamsFormattedLinesAndStopEndsThem)
{
    clock.firstCameraTime = 5'000'000'000;
    startServer();
    LoopbackClient client;
    connect(client);
    EXPECT_FALSE(server->sendSample(sample(0.5, 1.0))) << "no line before start";

    command(client, "start\n");
    ASSERT_TRUE(server->sendSample(sample(1.5, 320.125)));
    ASSERT_TRUE(server->sendSample(sample(12345.6789, -4.0)));
    const std::string expected =
        (boost::format("%8.3f,%6.2f,%6.2f,%6.2f,%6.2f\n") % 1.5 % 320.125 % -12.345 % 25.5 % 98.7)
            .str();
    EXPECT_EQ(expected, "   1.500,320.12,-12.35, 25.50, 98.70\n");
    EXPECT_EQ(client.readLine(), expected);
    EXPECT_EQ(client.readLine(), "12345.679," + std::string(" -4.00,-12.35, 25.50, 98.70\n"));

    command(client, "stop\n");
    EXPECT_FALSE(server->sendSample(sample(2.0, 1.0)));
    // Had the stopped sample gone out, it would arrive before the reply.
    ASSERT_TRUE(client.send("hello\n"));
    EXPECT_EQ(client.read(5), "world");
}

TEST_F(NetServerTest, ReconnectingClientMustStartAgain)
{
    startServer();
    {
        LoopbackClient first;
        connect(first);
        command(first, "start\n");
        EXPECT_TRUE(server->sendSample(sample(1.0, 1.0)));
        EXPECT_FALSE(first.readLine().empty());
    } // closes the connection
    ASSERT_TRUE(status.waitFor(0, waiting(), 1));
    EXPECT_FALSE(server->streaming());

    LoopbackClient second;
    connect(second);
    EXPECT_FALSE(server->sendSample(sample(2.0, 2.0)));
    ASSERT_TRUE(second.send("hello\n"));
    EXPECT_EQ(second.read(5), "world") << "no stream line ahead of the reply";
}

TEST_F(NetServerTest, CommandLinesAreTokenizedAtSpaceCommaAndLineFeed)
{
    struct LineCase
    {
        const char* lines;
        bool streaming;
        const char* why;
    };
    const LineCase cases[] = {
        {"start,stop\n", true, "only the first token counts"},
        {"start\nstop\r\n", true, "a CR is no separator: \"stop\\r\" is not stop"},
        {"start\r\n", false, "\"start\\r\" is not start either"},
        {"Start\n", false, "commands are case-sensitive"},
        {" ,, start\n", true, "empty tokens are dropped"},
        {"start\n\n", true, "an empty line changes nothing"},
        {"start\nstop now\n", false, "further tokens after stop are ignored"},
        {"startle\n", false, "the whole token must match"},
    };
    startServer();
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.why);
        LoopbackClient client;
        connect(client);
        const std::string lines = c.lines;
        std::size_t start = 0;
        while (start < lines.size()) {
            const std::size_t end = lines.find('\n', start) + 1;
            command(client, lines.substr(start, end - start));
            start = end;
        }
        EXPECT_EQ(server->sendSample(sample(1.0, 1.0)), c.streaming);
        const int waits = status.count(0, waiting());
        ASSERT_TRUE(client.send("disconnect\n"));
        ASSERT_TRUE(status.waitFor(0, waiting(), waits + 1));
    }
}

TEST_F(NetServerTest, EmptyLineKeepsTheConnection)
{
    startServer();
    LoopbackClient client;
    connect(client);
    command(client, "\n");
    command(client, " , \n");
    ASSERT_TRUE(client.send("hello\n"));
    EXPECT_EQ(client.read(5), "world");
    EXPECT_EQ(status.count(0, waiting()), 0);
}

TEST_F(NetServerTest, CalibrationNeedsExactlyFiveTokens)
{
    clock.firstTicks = 1000;
    clock.frequency = 1000;
    clock.ticks = 3500;
    startServer();
    LoopbackClient client;
    connect(client);
    command(client, "calibration 1 2 3\n");
    command(client, "calibration 1 2 3 4 5\n");
    command(client, "calibration 1 2 x 4\n");
    command(client, "calibration 1 2 3 1e999\n");
    EXPECT_TRUE(server->calibrationEvents().empty())
        << "three or five numbers, a non-number and an out-of-range value are ignored";

    command(client, "calibration 1.5, 2,3 ,4\n");
    command(client, "calibration 7x 8 9 10\n");
    const auto events = server->calibrationEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].sendTime, 1.5);
    EXPECT_EQ(events[0].h, 2.0);
    EXPECT_EQ(events[0].v, 3.0);
    EXPECT_EQ(events[0].s, 4.0);
    EXPECT_EQ(events[0].hostTicks, 3500);
    EXPECT_DOUBLE_EQ(events[0].time, 2.5) << "(3500 - 1000) / 1000";
    EXPECT_EQ(events[0].port, std::to_string(server->tcpPort()));
    EXPECT_EQ(events[0].fromAddress, "127.0.0.1");
    EXPECT_EQ(events[1].sendTime, 7.0) << "the leading numeric prefix counts";

    ASSERT_TRUE(client.send("hello\n"));
    EXPECT_EQ(client.read(5), "world") << "calibration sends no reply";
}

TEST_F(NetServerTest, SecondClientIsRefusedUntilTheFirstDisconnects)
{
    startServer();
    LoopbackClient first;
    connect(first);
    LoopbackClient second;
    EXPECT_EQ(second.connect(server->tcpPort()), ECONNREFUSED);

    ASSERT_TRUE(first.send("disconnect\n"));
    ASSERT_TRUE(status.waitFor(0, waiting(), 1));
    EXPECT_TRUE(first.waitForClose()) << "disconnect closes the connection";
    connect(second);
    ASSERT_TRUE(second.send("hello\n"));
    EXPECT_EQ(second.read(5), "world");
}

TEST_F(NetServerTest, UdpIntegersAreBigEndianAndShortDatagramsCarryNone)
{
    clock.firstTicks = 100;
    clock.frequency = 10;
    clock.ticks = 150;
    startServer();
    const std::uint16_t port = server->udpIntPort();
    ASSERT_TRUE(testing::sendDatagram(port, std::string("\x00\x00\x01\x02", 4)));
    ASSERT_TRUE(status.waitFor(1, "127.0.0.1:258", 1));
    // A short datagram must not be logged with the previous datagram's bytes.
    ASSERT_TRUE(testing::sendDatagram(port, std::string("\x07", 1)));
    ASSERT_TRUE(testing::sendDatagram(port, std::string("\xff\xff\xff\xfe\x55\x66", 6)));
    ASSERT_TRUE(status.waitFor(1, "127.0.0.1:-2", 1));

    const auto events = server->udpIntEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].value, 258);
    EXPECT_EQ(events[0].hostTicks, 150);
    EXPECT_DOUBLE_EQ(events[0].time, 5.0);
    EXPECT_EQ(events[0].port, std::to_string(port));
    EXPECT_EQ(events[0].fromAddress, "127.0.0.1");
    EXPECT_EQ(events[1].value, -2) << "signed, and a longer datagram is cut to 4 bytes";
}

TEST_F(NetServerTest, UdpStringsKeepTheirFirst128Bytes)
{
    startServer();
    std::string datagram;
    for (int i = 0; i < 200; ++i) {
        datagram.push_back(static_cast<char>('A' + i % 26));
    }
    ASSERT_TRUE(testing::sendDatagram(server->udpStrPort(), datagram));
    ASSERT_TRUE(status.waitFor(2, "127.0.0.1:" + datagram.substr(0, 128), 1));
    ASSERT_TRUE(testing::sendDatagram(server->udpStrPort(), std::string("a\0b", 3)));
    ASSERT_TRUE(status.waitFor(2, std::string("127.0.0.1:a\0b", 13), 1));

    const auto events = server->udpStringEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].data, datagram.substr(0, 128));
    EXPECT_EQ(events[0].port, std::to_string(server->udpStrPort()));
    EXPECT_EQ(events[1].data, std::string("a\0b", 3)) << "bytes pass unchanged";
}

TEST_F(NetServerTest, UdpPortInUseIsReportedAndTheRestWorks)
{
    PortHolder taken(PortHolder::Kind::Udp);
    ASSERT_TRUE(taken.ok());
    startServer(0, taken.port(), 0);
    EXPECT_FALSE(server->udpIntAvailable());
    const auto boxes = messages.shown();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].text.find(std::to_string(taken.port())), std::string::npos) << boxes[0].text;
    // Fault: closing the socket overwrote the bind error, so the box said "(Success)".
    EXPECT_NE(boxes[0].text.find("(Address already in use)"), std::string::npos) << boxes[0].text;
    EXPECT_TRUE(boxes[0].text.ends_with("\nThe tracker runs without it.")) << boxes[0].text;

    ASSERT_TRUE(testing::sendDatagram(server->udpStrPort(), "event"));
    ASSERT_TRUE(status.waitFor(2, "127.0.0.1:event", 1));
    LoopbackClient client;
    connect(client);
    ASSERT_TRUE(client.send("hello\n"));
    EXPECT_EQ(client.read(5), "world");
}

TEST_F(NetServerTest, TcpPortInUseIsReportedAndTheReceiversWork)
{
    PortHolder taken(PortHolder::Kind::Tcp);
    ASSERT_TRUE(taken.ok());
    startServer(taken.port(), 0, 0);
    EXPECT_FALSE(server->tcpAvailable());
    const auto boxes = messages.shown();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].text.find("TCP port " + std::to_string(taken.port())), std::string::npos)
        << boxes[0].text;
    // Fault: the box said "The tracker runs without it." of a port that is retried.
    EXPECT_TRUE(boxes[0].text.ends_with(
        "\nThe tracker tries it again every 20 ms and runs without it until then."))
        << boxes[0].text;
    EXPECT_FALSE(server->sendSample(sample(1.0, 1.0)));

    ASSERT_TRUE(testing::sendDatagram(server->udpIntPort(), std::string("\0\0\0\x2a", 4)));
    ASSERT_TRUE(status.waitFor(1, "127.0.0.1:42", 1));
}

TEST_F(NetServerTest, ListenerThatCannotBeRecreatedIsRetried)
{
    startServer();
    const std::uint16_t port = server->tcpPort();
    LoopbackClient client;
    connect(client);
    // While the client is connected nobody listens on the port, so another program can
    // take it; the server must keep running and listen again once the port is free.
    PortHolder intruder(PortHolder::Kind::Tcp, port, true);
    if (!intruder.ok()) {
        GTEST_SKIP() << "this system does not let a second socket listen on the port";
    }
    client.close();
    const std::string off = "tcp:" + std::to_string(port) + " off (retrying)";
    ASSERT_TRUE(status.waitFor(0, off, 1)) << "no listener, so not \"Waiting for client\"";
    EXPECT_EQ(server->tcpState(), TcpState::Off);
    intruder.release();

    // Until the retry has re-created the listener.
    LoopbackClient again;
    ASSERT_TRUE(testing::waitUntil([&] { return again.connect(port) == 0; }, testing::kWait));
    ASSERT_TRUE(again.send("hello\n"));
    EXPECT_EQ(again.read(5), "world");
}

TEST_F(NetServerTest, ClientThatNeverReadsIsDisconnected)
{
    // Without the bound, every line for a stalled client would pile up in memory.
    startServer(0, 0, 0, 64);
    LoopbackClient client;
    connect(client, 4096);
    command(client, "start\n");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::int64_t sent = 0;
    while (server->sendSample(sample(static_cast<double>(sent), 1.0)) &&
           std::chrono::steady_clock::now() < deadline) {
        ++sent;
    }
    EXPECT_FALSE(server->streaming()) << "still streaming after " << sent << " lines";
    ASSERT_TRUE(status.waitFor(0, waiting(), 1));
    EXPECT_TRUE(client.waitForClose());
}

// Lines go straight to the socket while nothing is queued; a burst that fills the
// client's buffer continues through the I/O thread's queue. Either way every line
// arrives once and in order, and a reply in between stays whole.
TEST_F(NetServerTest, LinesKeepTheirOrderSentDirectlyOrQueued)
{
    startServer(0, 0, 0, 250000);
    LoopbackClient client;
    connect(client, 4096);
    command(client, "start\n");
    const auto lineOf = [](int i) {
        return (boost::format("%8.3f,%6.2f,%6.2f,%6.2f,%6.2f\n") % (i * 0.001) % 1.0 % -12.345 %
                25.5 % 98.7)
            .str();
    };
    constexpr int kPaced = 50;
    for (int i = 0; i < kPaced; ++i) {
        ASSERT_TRUE(server->sendSample(sample(i * 0.001, 1.0)));
        ASSERT_EQ(client.readLine(), lineOf(i));
    }
    EXPECT_EQ(server->linesSentDirectly(), static_cast<std::uint64_t>(kPaced))
        << "a client that keeps up gets every line straight from the sending thread";

    // 200000 lines of 37 bytes (7.4 MB) are more than the largest send buffer the system
    // grows a loopback socket to (4 MB by default) plus the client's small receive
    // buffer: some would block.
    constexpr int kBurst = 200000;
    for (int i = kPaced; i < kPaced + kBurst; ++i) {
        ASSERT_TRUE(server->sendSample(sample(i * 0.001, 1.0)));
        if (i == kPaced + 1000) {
            ASSERT_TRUE(client.send("hello\n"));
        }
    }
    std::string world;
    for (int i = kPaced; i < kPaced + kBurst; ++i) {
        std::string line = client.readLine();
        if (world.empty() && line.rfind("world", 0) == 0) {
            world = "world";
            line.erase(0, 5);
            if (line.empty()) {
                line = client.readLine();
            }
        }
        ASSERT_EQ(line, lineOf(i)) << "line " << i;
    }
    if (world.empty()) {
        EXPECT_EQ(client.read(5), "world");
    }
    const std::uint64_t direct = server->linesSentDirectly();
    EXPECT_LT(direct, static_cast<std::uint64_t>(kPaced + kBurst)) << "the queue took some";
    EXPECT_GT(direct, static_cast<std::uint64_t>(kPaced));
}

TEST_F(NetServerTest, DetachedStatusBarGetsNoMoreTexts)
{
    startServer();
    server->detachStatusBar();
    const auto before = status.all().size();
    LoopbackClient client;
    ASSERT_EQ(client.connect(server->tcpPort()), 0);
    ASSERT_TRUE(client.send("hello\n"));
    EXPECT_EQ(client.read(5), "world");
    EXPECT_EQ(status.all().size(), before);
}

// Fault: a TCP port busy at start-up was never tried again, so TCP stayed off for the
// whole run while the status said it was waiting.
TEST_F(NetServerTest, BusyTcpPortIsRetriedUntilItIsFree)
{
    auto taken = std::make_unique<PortHolder>(PortHolder::Kind::Tcp);
    ASSERT_TRUE(taken->ok());
    const std::uint16_t port = taken->port();
    startServer(port, 0, 0);
    const std::string off = "tcp:" + std::to_string(port) + " off (retrying)";
    EXPECT_EQ(status.all().at(0), std::make_pair(0, off)) << "shown as off, not as a port";
    EXPECT_EQ(server->tcpState(), TcpState::Off);
    EXPECT_FALSE(server->tcpAvailable());

    taken.reset();
    ASSERT_TRUE(status.waitFor(0, waiting(), 1));
    EXPECT_TRUE(server->tcpAvailable());
    EXPECT_EQ(server->tcpState(), TcpState::Waiting);
    LoopbackClient client;
    connect(client);
    ASSERT_TRUE(client.send("hello\n"));
    EXPECT_EQ(client.read(5), "world");
}

TEST_F(NetServerTest, TcpStateFollowsTheConnection)
{
    startServer();
    EXPECT_EQ(server->tcpState(), TcpState::Waiting);
    LoopbackClient client;
    connect(client);
    EXPECT_EQ(server->tcpState(), TcpState::Connected);
    command(client, "start\n");
    EXPECT_EQ(server->tcpState(), TcpState::Streaming);
    command(client, "stop\n");
    EXPECT_EQ(server->tcpState(), TcpState::Connected);
    ASSERT_TRUE(client.send("disconnect\n"));
    ASSERT_TRUE(status.waitFor(0, waiting(), 1));
    EXPECT_EQ(server->tcpState(), TcpState::Waiting);
}

// Fault: strtod takes "nan" and "inf" as numbers, so they were logged as calibration
// values. The prefix rule holds otherwise ("7x" is 7).
TEST_F(NetServerTest, CalibrationRefusesNonFiniteValues)
{
    startServer();
    LoopbackClient client;
    connect(client);
    const char* lines[] = {
        "calibration nan 2 3 4\n",     "calibration 1 inf 3 4\n",  "calibration 1 2 -infinity 4\n",
        "calibration 1 2 3 NAN(12)\n", "calibration 1 2 3 infx\n",
    };
    for (const char* line : lines) {
        command(client, line);
    }
    EXPECT_TRUE(server->calibrationEvents().empty());
    command(client, "calibration 1 2 3 0x10\n");
    const auto events = server->calibrationEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].s, 16.0) << "finite values keep the C library's reading";
}

// Fault: every "hello" reply was queued without bound, so a client that sends hellos and
// never reads grew the server's memory without limit. It is dropped like a client that
// never reads its stream.
TEST_F(NetServerTest, ClientThatNeverReadsItsRepliesIsDisconnected)
{
    startServer(0, 0, 0, 64);
    LoopbackClient client;
    connect(client, 4096);
    // The server's socket buffer (several megabytes on loopback) fills first; only then
    // do replies queue up in the server.
    std::string batch;
    for (int i = 0; i < 10000; ++i) {
        batch += "hello\n";
    }
    // About a million lines before the buffers are full: seconds in a Release build, much
    // longer under the thread sanitizer.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(110);
    bool dropped = false;
    while (!dropped && std::chrono::steady_clock::now() < deadline) {
        dropped = !client.send(batch) || status.count(0, waiting()) > 0;
    }
    EXPECT_TRUE(dropped);
    ASSERT_TRUE(status.waitFor(0, waiting(), 1));
    EXPECT_TRUE(client.waitForClose());
}

// A tap that counts what it is handed.
class CountingTap final : public NetEventTap
{
public:
    void udpIntEvent(const UdpIntEvent&) override { ++ints; }
    void udpStringEvent(const UdpStringEvent&) override { ++strings; }
    void calibrationEvent(const CalibrationEvent&) override { ++calibrations; }
    std::atomic<int> ints{0};
    std::atomic<int> strings{0};
    std::atomic<int> calibrations{0};
};

// Fault: the three logs grew without bound (two million datagrams or calibration lines
// took hundreds of megabytes). Each keeps maxLogEvents; the rest are counted, the first
// drop is shown once, and a tap still sees every event.
TEST_F(NetServerTest, EventLogsAreCappedAndCountWhatTheyDrop)
{
    NetServerOptions options;
    options.bindAddress = "127.0.0.1";
    options.maxLogEvents = 3;
    server = std::make_unique<NetServer>(clock, messages, 0, 0, 0, options);
    server->attachStatusBar(status);
    CountingTap tap;
    server->setEventTap(&tap);

    for (int i = 1; i <= 5; ++i) {
        ASSERT_TRUE(testing::sendDatagram(server->udpIntPort(),
                                          std::string("\0\0\0", 3) + static_cast<char>(i)));
        ASSERT_TRUE(status.waitFor(1, "127.0.0.1:" + std::to_string(i), 1));
        ASSERT_TRUE(testing::sendDatagram(server->udpStrPort(), "s" + std::to_string(i)));
        ASSERT_TRUE(status.waitFor(2, "127.0.0.1:s" + std::to_string(i), 1));
    }
    LoopbackClient client;
    connect(client);
    for (int i = 1; i <= 5; ++i) {
        command(client, "calibration " + std::to_string(i) + " 0 0 0\n");
    }

    EXPECT_EQ(server->udpIntEvents().size(), 3u);
    EXPECT_EQ(server->udpIntEvents().back().value, 3) << "the first events are kept";
    EXPECT_EQ(server->udpStringEvents().size(), 3u);
    EXPECT_EQ(server->calibrationEvents().size(), 3u);
    const DroppedEvents dropped = server->droppedEvents();
    EXPECT_EQ(dropped.udpInt, 2u);
    EXPECT_EQ(dropped.udpString, 2u);
    EXPECT_EQ(dropped.calibration, 2u);
    const char* tail = " log full (3 events): later events are not kept in memory";
    EXPECT_EQ(status.count(1, std::string("udp integer") + tail), 1);
    EXPECT_EQ(status.count(2, std::string("udp string") + tail), 1);
    EXPECT_EQ(status.count(0, std::string("calibration") + tail), 1);
    EXPECT_EQ(tap.ints.load(), 5);
    EXPECT_EQ(tap.strings.load(), 5);
    EXPECT_EQ(tap.calibrations.load(), 5);
    server->setEventTap(nullptr);
}

// A burst of datagrams must not be lost in the kernel for want of buffer: the sockets
// ask for more than the system's default receive buffer.
TEST_F(NetServerTest, UdpSocketsAskForALargerReceiveBuffer)
{
    startServer();
    const int plain = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(plain, 0);
    int fresh = 0;
    socklen_t length = sizeof fresh;
    ASSERT_EQ(::getsockopt(plain, SOL_SOCKET, SO_RCVBUF, &fresh, &length), 0);
    ::close(plain);
    EXPECT_GT(server->udpReceiveBufferBytes(), fresh);
}

// True when this process may pass the system's receive-buffer limit: the system takes
// SO_RCVBUFFORCE only from a process with CAP_NET_ADMIN in its first user namespace,
// which a container's root may lack.
bool mayForceBuffers(int bytes)
{
    const int probe = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (probe < 0) {
        return false;
    }
    const bool forced = ::setsockopt(probe, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) == 0;
    ::close(probe);
    return forced;
}

long systemBufferLimit()
{
    std::ifstream in("/proc/sys/net/core/rmem_max");
    long limit = 0;
    in >> limit;
    return limit;
}

// Fault: the buffer asked for was silently capped by net.core.rmem_max, and bursts were
// lost in the kernel. A process that may is given more than the limit.
TEST_F(NetServerTest, UdpReceiveBufferPassesTheSystemLimitWhenTheProcessMay)
{
    const long limit = systemBufferLimit();
    ASSERT_GT(limit, 0);
    NetServerOptions options;
    options.bindAddress = "127.0.0.1";
    options.udpReceiveBufferBytes = static_cast<int>(std::min(limit * 2, 64L << 20));
    if (!mayForceBuffers(options.udpReceiveBufferBytes)) {
        GTEST_SKIP() << "the system refuses SO_RCVBUFFORCE to this process (it needs "
                        "CAP_NET_ADMIN outside any user namespace)";
    }
    server = std::make_unique<NetServer>(clock, messages, 0, 0, 0, options);
    EXPECT_GE(server->udpReceiveBufferBytes(), options.udpReceiveBufferBytes);
    EXPECT_EQ(udpReceiveBufferText(options.udpReceiveBufferBytes, server->udpReceiveBufferBytes()),
              "UDP receive buffers: " + std::to_string(server->udpReceiveBufferBytes()) + " bytes");
}

TEST(UdpReceiveBufferText, NamesTheLimitOnlyWhenLessWasGranted)
{
    EXPECT_EQ(udpReceiveBufferText(4194304, 4194304), "UDP receive buffers: 4194304 bytes");
    EXPECT_EQ(udpReceiveBufferText(4194304, 8388608), "UDP receive buffers: 8388608 bytes");
    EXPECT_EQ(udpReceiveBufferText(4194304, 212992),
              "UDP receive buffers: 212992 bytes of the 4194304 asked for; a burst of events "
              "may be lost. Raise the system's limit with \"sysctl -w "
              "net.core.rmem_max=4194304\" or run the tracker with CAP_NET_ADMIN.");
}

} // namespace
} // namespace ocu
