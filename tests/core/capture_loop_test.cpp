// SPDX-License-Identifier: GPL-3.0-or-later
// The capture loop on the simulated camera: ring slots, stamps, outputs.
#include "tests/core/core_fixture.h"

#include "output/analog/board_choice.h"
#include "output/analog/dac_output.h"
#include "platform/aio/aio_backends.h"
#include "platform/aio/simulated_aio_board.h"

#include <cstdlib>
#include <future>

namespace ocu {
namespace {

using testing::CoreFixture;
using testing::waitFor;

TEST_F(CoreFixture, SequenceKGoesToSlotKModuloTheRingSize)
{
    ASSERT_TRUE(app->startCapture());
    ASSERT_TRUE(
        waitFor([&] { return app->publishedSequence() >= 1001; }, std::chrono::seconds(60)));
    app->requestPause();
    const std::int64_t last = app->publishedSequence();
    ASSERT_LT(last, 2000) << "the check below needs slot 0 and 1 still holding 1000 and 1001";
    EXPECT_EQ(app->slot(1000).image.sequence, 1000);
    EXPECT_EQ(app->slot(1001).image.sequence, 1001);
    EXPECT_EQ(&app->slot(1000), &app->slot(0));
    EXPECT_EQ(app->slot(last).image.sequence, last);
    app->resumeCapture();
}

TEST_F(CoreFixture, HistoryFollowsSequenceAndFrameIdsRise)
{
    ASSERT_TRUE(app->startCapture());
    ASSERT_TRUE(waitFor([&] { return app->publishedSequence() >= 200; }));
    app->requestPause();
    const std::int64_t last = app->publishedSequence();
    ASSERT_EQ(app->gaze.history.size(), last + 1);
    std::int64_t found = 0;
    for (std::int64_t i = 0; i <= last; ++i) {
        const HistoryEntry& s = app->gaze.history[i];
        ASSERT_EQ(s.sequence, i);
        if (i > 0) {
            ASSERT_GT(s.cameraFrameId, app->gaze.history[i - 1].cameraFrameId) << i;
        }
        EXPECT_EQ(s.imageWidth, 160.0);
        found += s.pupil.extentX != 0.0 ? 1 : 0;
    }
    EXPECT_EQ(app->firstFrameHostTicks.load(), app->gaze.history[0].hostTicks);
    // The scenario starts with the eye open on the centre target.
    EXPECT_GT(found, last / 2);
    app->resumeCapture();
}

TEST_F(CoreFixture, TheRingHoldsOneSetOfLabellerWorkAreas)
{
    // Per-slot labellers cost about 24 bytes per pixel each; over 1000 slots that is
    // gigabytes. The loop hands one set from slot to slot instead.
    ASSERT_TRUE(app->startCapture());
    ASSERT_TRUE(waitFor([&] { return app->publishedSequence() >= 100; }));
    app->requestPause();
    int withReflectionArea = 0;
    int withPupilArea = 0;
    for (std::int64_t i = 0; i < app->ringCount; ++i) {
        withReflectionArea += app->slot(i).reflectionLabels.capacity > 0 ? 1 : 0;
        withPupilArea += app->slot(i).pupilLabels.capacity > 0 ? 1 : 0;
    }
    EXPECT_EQ(withReflectionArea, 1);
    EXPECT_EQ(withPupilArea, 1);
    EXPECT_GT(app->slot(app->publishedSequence()).pupilLabels.capacity, 0);
    app->resumeCapture();
}

TEST_F(CoreFixture, FirstFrameIsNotSentToTheAnalogBoard)
{
    // ZERO writes on every frame, pupil or not, so the count of writes is the count of
    // frames that reached the output step.
    platform::SimulatedAioBoard* board = nullptr;
    app->aioLibrary = platform::makeSystemAioLibrary(&board);
    app->dac.failuremode = L"ZERO";
    app->setDacOutput(std::make_unique<DacOutput>(*app->aioLibrary, app->dac, app->messages));
    ASSERT_TRUE(openStartupBoard(*app->dacOutput, app->dac));
    const std::int64_t writesBefore = board->output(0).writeCount;

    ASSERT_TRUE(app->startCapture());
    ASSERT_TRUE(waitFor([&] { return app->publishedSequence() >= 50; }));
    app->requestPause();
    // Parked after a complete frame: frames 1..k were written, frame 0 was not.
    EXPECT_EQ(board->output(0).writeCount - writesBefore, app->publishedSequence());
    app->resumeCapture();
}

TEST_F(CoreFixture, PauseRightAfterResumeParksTheLoopAgain)
{
    // A resume wakes the parked loop, but it may not have run yet when the next pause
    // clears resumeFlag (the Pause command pressed twice, or a camera dialog opened just
    // after one closed). The loop then stays parked and must acknowledge that pause too,
    // or requestPause() waits for ever.
    ASSERT_TRUE(app->startCapture());
    ASSERT_TRUE(waitFor([&] { return app->publishedSequence() > 5; }));
    app->requestPause();
    for (int round = 0; round < 200; ++round) {
        auto paused = std::async(std::launch::async, [&] {
            app->resumeCapture();
            app->requestPause();
        });
        if (paused.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ADD_FAILURE() << "requestPause() after a resume never returned, round " << round;
            std::_Exit(1); // the waiting thread can never be joined now
        }
        ASSERT_TRUE(app->pauseAcknowledged.load());
    }
    // Parked, the loop takes no frame until the next resume.
    const std::int64_t parkedAt = app->publishedSequence();
    auto* sim = dynamic_cast<platform::SimulatedEyeCamera*>(app->camera.device().get());
    ASSERT_NE(sim, nullptr);
    ASSERT_TRUE(sim->waitForFramesProduced(sim->framesProduced() + 10, 10000));
    EXPECT_EQ(app->publishedSequence(), parkedAt);
    app->resumeCapture();
    EXPECT_TRUE(waitFor([&] { return app->publishedSequence() > parkedAt + 5; }));
}

} // namespace
} // namespace ocu
