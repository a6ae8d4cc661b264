// SPDX-License-Identifier: GPL-3.0-or-later
// The clock, message and extended-line commands over real sockets on 127.0.0.1.
#include "output/network/net_server.h"
#include "platform/kernel/recording_message_sink.h"
#include "tests/output/network/net_test_support.h"

#include <gtest/gtest.h>

#include <boost/format.hpp>

#include <memory>
#include <string>

namespace ocu {
namespace {

using testing::LoopbackClient;

// Drives a NetServer over a real TCP connection and checks what it answers, logs and streams in
// response to text commands. The fixture sets a clock that moves only when told, starts the server
// and connects one client; the tests then send lines, feed frames through sendSample() and read
// the result back. The text below is what the server posts to the status bar on a connection and
// again after a command line, so a rise in its count tells the test thread that the line has been
// handled.
constexpr const char* kConnected = "Connect: 127.0.0.1";

class StreamCommandsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Ticks in microseconds, so that the host and camera clocks differ in unit.
        clock.frequency = 1'000'000;
        clock.firstTicks = 2'000'000;        // 2 s
        clock.firstCameraTime = 900'000'000; // 0.9 s of camera time
        NetServerOptions options;
        options.bindAddress = "127.0.0.1";
        server = std::make_unique<NetServer>(clock, messages, 0, 0, 0, options);
        server->attachStatusBar(status);
        // Counted before connecting, so that a post arriving at once still counts towards the
        // wait.
        const int before = status.count(0, kConnected);
        ASSERT_EQ(client.connect(server->tcpPort()), 0);
        ASSERT_TRUE(status.waitFor(0, kConnected, before + 1));
    }

    // Returns once the server has handled the line. sendSample() is called straight from the test
    // thread and could otherwise overtake a command still in the socket.
    void command(const std::string& line)
    {
        const int before = status.count(0, kConnected);
        ASSERT_TRUE(client.send(line));
        ASSERT_TRUE(status.waitFor(0, kConnected, before + 1)) << line;
    }

    // A frame whose host stamp (ticks) comes `delayUs` after its camera stamp.
    OutputSample frame(std::int64_t sequence, std::int64_t cameraNs, std::int64_t delayUs,
                       double x = 100.0)
    {
        OutputSample s;
        s.sequence = sequence;
        s.cameraTime = cameraNs;
        s.cameraFrameId = 500 + sequence;
        // The division by 1000 turns nanoseconds into ticks and fits only the 1 MHz clock of
        // SetUp(): frame(2, 1'010'000'000, 150) gives 2'000'000 + 110'000 + 150 = 2'110'150.
        s.hostTicks =
            clock.firstTicks.load() + (cameraNs - clock.firstCameraTime.load()) / 1000 + delayUs;
        s.outX = x;
        s.outY = 20.0;
        s.outPupil = 12.5;
        s.outOpenRatio = 90.0;
        // A nonzero extent stands for a visible pupil; the event test sets it to 0 to start a
        // blink.
        s.pupil.extentX = 12.0;
        return s;
    }

    // Members are destroyed in reverse order, so the server goes before the clock and the sinks it
    // was given.
    testing::ManualNetClock clock;
    testing::RecordingMessageSink messages;
    testing::RecordingStatusSink status;
    std::unique_ptr<NetServer> server;
    LoopbackClient client;
};

TEST_F(StreamCommandsTest, ClockAnswersTheStreamTimeInMicroseconds)
{
    // Before any frame: the host time since the first frame (3.5 s - 2 s).
    clock.ticks = 3'500'000;
    ASSERT_TRUE(client.send("clock\n"));
    EXPECT_EQ(client.readLine(), "clock 1500000 3500000\n");

    // Frames whose host stamps come 400, 150 and 250 us after the camera's: the smallest
    // delay maps host to camera time. The camera's first frame (0.9 s) was stamped at host
    // 2 s, so at host 10 s the camera shows 8.9 s - 150 us, 7.99985 s after that frame.
    // The second number is the host clock in microseconds.
    server->sendSample(frame(1, 1'000'000'000, 400));
    server->sendSample(frame(2, 1'010'000'000, 150));
    // A larger delay after the smallest one: a mapping that followed the newest frame would answer
    // 7999750 instead of 7999850.
    server->sendSample(frame(3, 1'020'000'000, 250));
    clock.ticks = 10'000'000;
    ASSERT_TRUE(client.send("clock 17\n"));
    EXPECT_EQ(client.readLine(), "clock 17 7999850 10000000\n") << "the token is echoed";
    EXPECT_EQ(server->streamTimeNow(), 7'999'850'000);

    // A token longer than 64 bytes makes the line unknown: no reply.
    ASSERT_TRUE(client.send("clock " + std::string(65, 'x') + "\nclock,a,b\n"));
    // The first reply to arrive belongs to the second line, which shows that the overlong one got
    // none.
    EXPECT_EQ(client.readLine(), "clock a 7999850 10000000\n")
        << "commas separate, further tokens are ignored";
    EXPECT_TRUE(server->udpStringEvents().empty());
}

TEST_F(StreamCommandsTest, MessagesAreLoggedWithBothClocks)
{
    server->sendSample(frame(1, 1'000'000'000, 100));
    clock.ticks = 4'000'000; // host 4 s: camera 4 - 2 + 0.9 - 0.0001 = 2.8999 s, minus 0.9
    command("message 123.4567891 TRIAL 1, cue on  \n");
    command("message 5 \r\n");
    // A refused line posts the status as well, or command() would fail here.
    command("message x text\n");
    command("message\n");
    const auto events = server->udpStringEvents();
    ASSERT_EQ(events.size(), 2u) << "a send time that is no number, or none, is ignored";
    EXPECT_EQ(events[0].data, "message 1.999900 123.456789 TRIAL 1, cue on  ")
        << "the text keeps its commas and spaces; times to the microsecond";
    // 4 s - 2 s on the host clock, without the 100 us delay that the text's 1.999900 takes off.
    EXPECT_DOUBLE_EQ(events[0].time, 2.0) << "the event files' host time, as for UDP strings";
    EXPECT_EQ(events[0].port, std::to_string(server->tcpPort()));
    EXPECT_EQ(events[0].fromAddress, "127.0.0.1");
    EXPECT_EQ(events[1].data, "message 1.999900 5.000000") << "no text, no carriage return";
    // Replies keep the order of the lines, so "world" as the next bytes proves that nothing was
    // sent before it.
    ASSERT_TRUE(client.send("hello\n"));
    EXPECT_EQ(client.read(5), "world") << "a message has no reply";
}

TEST_F(StreamCommandsTest, ExtendedLineIsOffByDefaultAndPerClient)
{
    // Sample lines flow only after this command; the clock test sends frames without it and reads
    // nothing but clock replies.
    command("start\n");
    const OutputSample first = frame(1, 1'000'000'000, 100, 320.125);
    ASSERT_TRUE(server->sendSample(first));
    // The time is 1.0 s - 0.9 s of camera time. 320.125 is a tie at two decimals, so the
    // formatter, not a literal, settles the rounding.
    const std::string today =
        (boost::format("%8.3f,%6.2f,%6.2f,%6.2f,%6.2f\n") % 0.1 % 320.125 % 20.0 % 12.5 % 90.0)
            .str();
    EXPECT_EQ(client.readLine(), today);

    command("extended maybe\n");
    ASSERT_TRUE(server->sendSample(frame(2, 1'010'000'000, 100)));
    EXPECT_EQ(client.readLine().substr(0, 8), "   0.110") << "only on and off switch";

    command("extended on\n");
    ASSERT_TRUE(server->sendSample(frame(3, 1'020'000'000, 100)));
    EXPECT_EQ(client.readLine(),
              "S,0.120000,100.000000,20.000000,12.500000,90.000000,0,0,503,3,1,0.000000\n")
        << "frame ids count from the clock's first frame id (0 here); no pupil scale";
    // With a pupil scale the last field is the diameter in mm.
    server->setPupilScale(0.1);
    OutputSample scaled = frame(3, 1'020'000'000, 100);
    // This is the semi-axis: 2 * 15 px * 0.1 mm/px = 3 mm.
    scaled.pupil.majorAxis = 15.0;
    ASSERT_TRUE(server->sendSample(scaled));
    EXPECT_TRUE(client.readLine().ends_with(",3,1,3.000000\n"));
    server->setPupilScale(0.0);

    command("extended off\n");
    ASSERT_TRUE(server->sendSample(frame(4, 1'030'000'000, 100)));
    EXPECT_EQ(client.readLine().substr(0, 9), "   0.130,");

    command("extended on\n");
    client.close();
    // The server must have let go of the first client before the second one connects.
    ASSERT_TRUE(
        status.waitFor(0, "Waiting for client (" + std::to_string(server->tcpPort()) + ")", 1));
    LoopbackClient second;
    const int connections = status.count(0, kConnected);
    ASSERT_EQ(second.connect(server->tcpPort()), 0);
    ASSERT_TRUE(status.waitFor(0, kConnected, connections + 1));
    ASSERT_TRUE(second.send("start\n"));
    // command() is tied to the fixture's client, so the reply to this line serves as the sign that
    // "start" was handled before the frame is sent.
    ASSERT_TRUE(second.send("hello\n"));
    EXPECT_EQ(second.read(5), "world");
    ASSERT_TRUE(server->sendSample(frame(5, 1'040'000'000, 100)));
    EXPECT_EQ(second.readLine().substr(0, 9), "   0.140,")
        << "a new client starts with today's line";
}

TEST_F(StreamCommandsTest, EventLinesComeBeforeTheSampleThatRevealsThem)
{
    OnlineEventRules rules;
    rules.fixationDuration = 0.015;
    server->setEventRules(rules);
    command("extended on\n");
    command("start\n");
    for (std::int64_t k = 1; k <= 3; ++k) {
        server->sendSample(frame(k, 1'000'000'000 + k * 10'000'000, 100));
    }
    OutputSample closed = frame(4, 1'040'000'000, 100);
    // Ends the fixation and starts the blink with the same sample.
    closed.pupil.extentX = 0.0;
    server->sendSample(closed);

    // After two samples the fixation spans only 10 ms, below the 15 ms rule, so nothing is
    // announced yet.
    EXPECT_EQ(client.readLine().substr(0, 2), "S,");
    EXPECT_EQ(client.readLine().substr(0, 2), "S,");
    EXPECT_EQ(client.readLine(), "FS,0.110000,100.000000,20.000000,1\n")
        << "the third sample makes the fixation last longer than 15 ms";
    EXPECT_EQ(client.readLine().substr(0, 11), "S,0.130000,");
    // The fixation ends at the last sample with a pupil, 0.130, not at the blink's 0.140; 0.130 -
    // 0.110 gives the duration.
    EXPECT_EQ(client.readLine(), "FE,0.110000,0.130000,0.020000,100.000000,20.000000,1,3\n");
    EXPECT_EQ(client.readLine(), "BS,0.140000,4\n");
    EXPECT_EQ(client.readLine().substr(0, 11), "S,0.140000,");
}

} // namespace
} // namespace ocu
