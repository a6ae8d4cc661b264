// SPDX-License-Identifier: GPL-3.0-or-later
// NetServer::sendSample runs on the capture thread, whose per-frame path must not allocate.
// This executable counts, per thread, the allocations made through operator new and
// through aligned_alloc (which Asio uses for its handler memory), so it is kept apart from
// the other network tests.
#include "output/network/net_server.h"
#include "tests/output/network/net_test_support.h"
#include "tests/support/recording_message_sink.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>

namespace {

thread_local long allocations = 0;

void* countedAllocate(std::size_t size, std::size_t align)
{
    ++allocations;
    void* block = nullptr;
    if (align <= alignof(std::max_align_t)) {
        block = std::malloc(size == 0 ? 1 : size);
    } else if (posix_memalign(&block, align, size == 0 ? 1 : size) != 0) {
        block = nullptr;
    }
    return block;
}

} // namespace

void* operator new(std::size_t size)
{
    if (void* block = countedAllocate(size, 0)) {
        return block;
    }
    throw std::bad_alloc();
}
void* operator new[](std::size_t size)
{
    return operator new(size);
}
void* operator new(std::size_t size, std::align_val_t align)
{
    if (void* block = countedAllocate(size, static_cast<std::size_t>(align))) {
        return block;
    }
    throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t align)
{
    return operator new(size, align);
}
void operator delete(void* block) noexcept
{
    std::free(block);
}
void operator delete[](void* block) noexcept
{
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept
{
    std::free(block);
}
void operator delete[](void* block, std::size_t) noexcept
{
    std::free(block);
}
void operator delete(void* block, std::align_val_t) noexcept
{
    std::free(block);
}
void operator delete[](void* block, std::align_val_t) noexcept
{
    std::free(block);
}
void operator delete(void* block, std::size_t, std::align_val_t) noexcept
{
    std::free(block);
}
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept
{
    std::free(block);
}

extern "C" void* aligned_alloc(std::size_t align, std::size_t size)
{
    ++allocations;
    void* block = nullptr;
    return posix_memalign(&block, align, size) == 0 ? block : nullptr;
}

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
    for (int frame = 0; frame < kFrames; ++frame) {
        sample.cameraTime = frame * 2'000'000LL;
        const long before = allocations;
        ASSERT_TRUE(server.sendSample(sample));
        during += allocations - before;
        if (frame % 20 == 19) {
            // Lets the I/O thread deliver, so memory it gives back can be used again.
            EXPECT_FALSE(client.readLine().empty());
            for (int skip = 0; skip < 19; ++skip) {
                client.readLine();
            }
        }
    }
    EXPECT_EQ(during, 0) << "allocations in " << kFrames << " calls of sendSample";
}

} // namespace
} // namespace ocu
