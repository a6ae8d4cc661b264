// SPDX-License-Identifier: GPL-3.0-or-later
// The capture thread allocates nothing per frame once the ring's buffers have grown; the
// only allocation left is a new history segment every 4096 frames. The allocation
// counter replaces operator new for the whole executable, so this one stands apart.
#include "tests/core/core_fixture.h"
#include "tests/support/allocation_counter.h"

#include "gaze/sample_history.h"
#include "output/analog/board_choice.h"
#include "output/analog/dac_output.h"
#include "platform/aio/aio_backends.h"

#include <thread>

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
    ASSERT_TRUE(
        waitFor([&] { return app->publishedSequence() >= 1100; }, std::chrono::seconds(60)));
    app->requestPause();
    const std::int64_t first = app->publishedSequence();
    testing::watchAllocations(app->captureThread.get_id());
    app->resumeCapture();
    ASSERT_TRUE(waitFor([&] { return app->publishedSequence() >= first + 3000; },
                        std::chrono::seconds(60)));
    app->requestPause();
    const std::int64_t last = app->publishedSequence();
    const long allocations = testing::watchedAllocations();
    testing::watchAllocations(std::thread::id{});

    // History segments that started within the window: the one permitted allocation.
    const std::int64_t segments =
        last / SampleHistory::kSegmentSize - first / SampleHistory::kSegmentSize;
    EXPECT_LE(allocations, segments) << "frames " << first + 1 << " to " << last;
    app->resumeCapture();
}

} // namespace
} // namespace ocu
