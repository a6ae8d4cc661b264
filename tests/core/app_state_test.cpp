// SPDX-License-Identifier: GPL-3.0-or-later
// Owned-object replacement, capture start, the pause protocol and shutdown.
#include "tests/core/core_fixture.h"

#include <future>

namespace ocu {
namespace {

using testing::CoreFixture;
using testing::waitFor;

struct Probe
{
    std::unique_ptr<Probe>* slot = nullptr;
    int id = 0;
    std::vector<int>* seenInSlotAtDestruction = nullptr;
    ~Probe()
    {
        if (seenInSlotAtDestruction != nullptr) {
            seenInSlotAtDestruction->push_back(*slot ? (*slot)->id : -1);
        }
    }
};

TEST(OwnedObjects, NewObjectIsStoredBeforeTheOldOneIsDestroyed)
{
    // A destructor that looks at the slot (as a view or server may, through the
    // application state) must never find it empty or holding itself.
    std::unique_ptr<Probe> slot;
    std::vector<int> seen;
    replaceOwned(slot, std::unique_ptr<Probe>(new Probe{&slot, 1, &seen}));
    replaceOwned(slot, std::unique_ptr<Probe>(new Probe{&slot, 2, &seen}));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], 2) << "the first object saw the second one already stored";
    EXPECT_EQ(slot->id, 2);
    slot->seenInSlotAtDestruction = nullptr;
}

TEST(AppStateStart, WithoutACameraNothingStarts)
{
    testing::RecordingMessageSink messages;
    AppState app(messages, testing::simulatedCameraSystem());
    EXPECT_FALSE(app.startCapture());
    EXPECT_FALSE(app.captureThread.joinable());
    EXPECT_EQ(app.ring, nullptr);
}

TEST(AppStateStart, DefaultsTheRoiOnlyWhenLeftAndRightAreZero)
{
    struct Case
    {
        tagRECT configured;
        tagRECT expected;
        const char* why;
    };
    const Case cases[] = {
        {{0, 0, 0, 0}, {1, 1, 159, 119}, "the defaults: the whole image inside a 1-pixel border"},
        {{0, 7, 0, 9}, {1, 1, 159, 119}, "a loaded roi with left and right 0 is replaced as well"},
        {{10, 20, 100, 90}, {10, 20, 100, 90}, "a real roi is kept"},
        {{0, 0, 50, 40}, {0, 0, 50, 40}, "left 0 alone is a real roi"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        testing::RecordingMessageSink messages;
        AppState app(messages, testing::simulatedCameraSystem());
        ASSERT_TRUE(app.camera.open(0));
        app.camera.params.w = 160;
        app.camera.params.h = 120;
        app.live.update([&](LiveGroups& g) { g.imgProc.roi = c.configured; });
        // Park the capture thread at once so the roi is not moved by anything else.
        ASSERT_TRUE(app.startCapture());
        app.stopCapture();
        EXPECT_EQ(app.live.imgProc().roi.left, c.expected.left);
        EXPECT_EQ(app.live.imgProc().roi.top, c.expected.top);
        EXPECT_EQ(app.live.imgProc().roi.right, c.expected.right);
        EXPECT_EQ(app.live.imgProc().roi.bottom, c.expected.bottom);
    }
}

TEST_F(CoreFixture, PauseHoldsLastSequenceUntilResume)
{
    ASSERT_TRUE(app->startCapture());
    ASSERT_TRUE(waitFor([&] { return app->publishedSequence() > 20; }));

    app->requestPause();
    EXPECT_TRUE(app->pauseAcknowledged.load());
    const std::int64_t parkedAt = app->publishedSequence();
    // The camera keeps producing; a parked loop must not take any of it.
    auto* sim = dynamic_cast<platform::SimulatedEyeCamera*>(app->camera.device().get());
    ASSERT_NE(sim, nullptr);
    const std::int64_t produced = sim->framesProduced();
    ASSERT_TRUE(sim->waitForFramesProduced(produced + 30, 10000));
    EXPECT_EQ(app->publishedSequence(), parkedAt);
    EXPECT_EQ(app->gaze.history.size(), parkedAt + 1);

    app->resumeCapture();
    EXPECT_FALSE(app->pauseRequested.load());
    EXPECT_TRUE(waitFor([&] { return app->publishedSequence() > parkedAt + 10; }));
}

TEST_F(CoreFixture, ShutdownReleasesAParkedCaptureThread)
{
    // Without the release, the join in shutdown would wait for ever on a thread that
    // waits for resumeFlag.
    ASSERT_TRUE(app->startCapture());
    ASSERT_TRUE(waitFor([&] { return app->publishedSequence() > 5; }));
    app->requestPause();

    auto stopped = std::async(std::launch::async, [&] { app->stopCapture(); });
    if (stopped.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << "shutdown did not return while the capture thread was parked";
        std::_Exit(1); // the parked thread can never be joined now
    }
    EXPECT_FALSE(app->captureThread.joinable());
    EXPECT_FALSE(app->camera.isStreaming());
    EXPECT_EQ(app->ring, nullptr);
    app->stopCapture(); // a second stop is harmless
}

TEST_F(CoreFixture, RequestPauseWithoutCaptureReturnsAtOnce)
{
    app->requestPause();
    EXPECT_TRUE(app->pauseRequested.load());
    app->resumeCapture();
    EXPECT_FALSE(app->pauseRequested.load());
}

} // namespace
} // namespace ocu
