// SPDX-License-Identifier: GPL-3.0-or-later
// NetServer::sendSample runs on the capture thread, whose per-frame path must not allocate.
// The allocation counter replaces operator new and aligned_alloc (which Asio uses for its
// handler memory) for the whole executable, so this one stands apart.
#include "output/network/net_server.h"
#include "platform/kernel/recording_message_sink.h"
#include "tests/output/network/net_test_support.h"
#include "tests/support/allocation_counter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace ocu {
namespace {

TEST(NetServerSendSample, StreamingAllocatesNothingOnTheCallingThread)
{
    testing::ManualNetClock clock;
    testing::RecordingMessageSink messages;
    testing::RecordingStatusSink status;
    NetServerOptions options;
    options.bindAddress = "127.0.0.1";
    NetServer server(clock, messages, 0, 0, 0, options);
    server.attachStatusBar(status);

    testing::LoopbackClient client;
    ASSERT_EQ(client.connect(server.tcpPort()), 0);
    ASSERT_TRUE(status.waitFor(0, "Connect: 127.0.0.1", 1));
    ASSERT_TRUE(client.send("start\n"));
    ASSERT_TRUE(status.waitFor(0, "Connect: 127.0.0.1", 2));

    OutputSample sample;
    sample.outX = 320.25;
    sample.outY = 240.5;
    sample.outPupil = 25.0;
    sample.outOpenRatio = 97.5;
    constexpr int kFrames = 200;
    long during = 0;
    testing::watchAllocations(std::this_thread::get_id());
    for (int frame = 0; frame < kFrames; ++frame) {
        sample.cameraTime = frame * 2'000'000LL;
        const long before = testing::watchedAllocations();
        ASSERT_TRUE(server.sendSample(sample));
        during += testing::watchedAllocations() - before;
        if (frame % 20 == 19) {
            // Lets the I/O thread deliver, so memory it gives back can be used again.
            EXPECT_FALSE(client.readLine().empty());
            for (int skip = 0; skip < 19; ++skip) {
                client.readLine();
            }
        }
    }
    testing::watchAllocations(std::thread::id{});
    EXPECT_EQ(during, 0) << "allocations in " << kFrames << " calls of sendSample";
}

TEST(NetServerSendSample, ExtendedLinesAndEventsAllocateNothingOnTheCallingThread)
{
    testing::ManualNetClock clock;
    testing::RecordingMessageSink messages;
    testing::RecordingStatusSink status;
    NetServerOptions options;
    options.bindAddress = "127.0.0.1";
    NetServer server(clock, messages, 0, 0, 0, options);
    OnlineEventRules rules;
    rules.fixationDuration = 0.01;
    server.setEventRules(rules);
    server.attachStatusBar(status);

    testing::LoopbackClient client;
    ASSERT_EQ(client.connect(server.tcpPort()), 0);
    ASSERT_TRUE(status.waitFor(0, "Connect: 127.0.0.1", 1));
    ASSERT_TRUE(client.send("extended on\nstart\n"));
    ASSERT_TRUE(status.waitFor(0, "Connect: 127.0.0.1", 3));

    // Fixations of ten frames broken by a blink frame: every kind of event line.
    OutputSample sample;
    sample.outPupil = 25.0;
    sample.outOpenRatio = 97.5;
    constexpr int kFrames = 200;
    long during = 0;
    testing::watchAllocations(std::this_thread::get_id());
    for (int frame = 1; frame <= kFrames; ++frame) {
        sample.sequence = frame;
        sample.cameraTime = frame * 2'000'000LL;
        sample.hostTicks = frame * 2'000'000LL + 50'000;
        sample.pupil.extentX = frame % 11 == 0 ? 0.0 : 20.0;
        sample.outX = 320.25 + (frame / 11) * 40.0;
        const long before = testing::watchedAllocations();
        ASSERT_TRUE(server.sendSample(sample));
        during += testing::watchedAllocations() - before;
        if (frame % 20 == 0) {
            // Lets the I/O thread deliver, so memory it gives back can be used again.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    testing::watchAllocations(std::thread::id{});
    EXPECT_EQ(during, 0) << "allocations in " << kFrames << " calls of sendSample";
    std::string received;
    for (int samples = 0; samples < kFrames;) {
        const std::string line = client.readLine();
        ASSERT_FALSE(line.empty()) << "after " << samples << " sample lines";
        samples += line.starts_with("S,") ? 1 : 0;
        received += line;
    }
    EXPECT_NE(received.find("\nFS,"), std::string::npos);
    EXPECT_NE(received.find("\nFE,"), std::string::npos);
    EXPECT_NE(received.find("\nBS,"), std::string::npos);
    EXPECT_NE(received.find("\nBE,"), std::string::npos);
}

} // namespace
} // namespace ocu
