// SPDX-License-Identifier: GPL-3.0-or-later
// The capture thread allocates nothing per frame once the ring's buffers have grown; the
// only allocation left is a new history segment every 4096 frames. This executable
// replaces the allocation functions to count the capture thread's calls, so it is kept
// apart from the other core tests.
#include "tests/core/core_fixture.h"

#include "gaze/sample_history.h"
#include "output/analog/board_choice.h"
#include "output/analog/dac_output.h"
#include "platform/aio/aio_backends.h"

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>

// The replacements below pair malloc with free by design; GCC cannot see that when it
// inlines a library's new/delete pair into this file.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {

std::atomic<std::thread::id> watchedThread{};
std::atomic<long> watchedAllocations{0};

void* countedAllocate(std::size_t size, std::size_t align)
{
    if (std::this_thread::get_id() == watchedThread.load(std::memory_order_relaxed)) {
        watchedAllocations.fetch_add(1, std::memory_order_relaxed);
    }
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

namespace ocu {
namespace {

using testing::CoreFixture;
using testing::waitFor;

TEST_F(CoreFixture, SteadyStateFramesAllocateNothingOnTheCaptureThread)
{
    app->aioLibrary = platform::makeSystemAioLibrary();
    app->dac.failuremode = L"ZERO";
    app->setDacOutput(std::make_unique<DacOutput>(*app->aioLibrary, app->dac, app->messages));
    ASSERT_TRUE(openStartupBoard(*app->dacOutput, app->dac));
    NetServerOptions net;
    net.bindAddress = "127.0.0.1";
    app->setNetServer(std::make_unique<NetServer>(app->netClock, app->messages, 0, 0, 0, net));

    ASSERT_TRUE(app->startCapture());
    // Every ring slot gets its pixel buffer and edge store on its first use.
    ASSERT_TRUE(waitFor([&] { return app->publishedSequence() >= 1100; },
                        std::chrono::seconds(60)));
    app->requestPause();
    const std::int64_t first = app->publishedSequence();
    watchedThread = app->captureThread.get_id();
    watchedAllocations = 0;
    app->resumeCapture();
    ASSERT_TRUE(waitFor([&] { return app->publishedSequence() >= first + 3000; },
                        std::chrono::seconds(60)));
    app->requestPause();
    const std::int64_t last = app->publishedSequence();
    const long allocations = watchedAllocations.load();
    watchedThread = std::thread::id{};

    // History segments that started within the window: the one permitted allocation.
    const std::int64_t segments =
        last / SampleHistory::kSegmentSize - first / SampleHistory::kSegmentSize;
    EXPECT_LE(allocations, segments) << "frames " << first + 1 << " to " << last;
    app->resumeCapture();
}

} // namespace
} // namespace ocu
