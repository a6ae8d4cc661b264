// SPDX-License-Identifier: GPL-3.0-or-later
// The pause protocol and the capture stop where they used to hang: a pause requested
// while the capture thread is already parked, pauses and resumes racing from two
// threads, and a camera that stops delivering frames.
#include "tests/core/core_fixture.h"

#include "core/startup.h"
#include "gaze/calibrator.h"

#include <cstdlib>
#include <future>
#include <random>
#include <string>
#include <thread>

namespace ocu {
namespace {

using namespace std::chrono_literals;
using testing::CoreFixture;
using testing::waitFor;

// Runs `call` on its own thread and waits for it. A call that never returns cannot be
// joined, so the process ends with the failure instead of hanging the test run.
void finishesWithin(const std::function<void()>& call, std::chrono::seconds limit,
                    const std::string& what)
{
    auto done = std::async(std::launch::async, call);
    if (done.wait_for(limit) != std::future_status::ready) {
        ADD_FAILURE() << what << " did not return within " << limit.count() << " s";
        std::fflush(stdout);
        std::_Exit(1);
    }
    done.get();
}

platform::SimulatedEyeCamera& simulated(AppState& app)
{
    return dynamic_cast<platform::SimulatedEyeCamera&>(*app.camera.device());
}

// The parked loop takes no frame while the camera keeps producing.
void expectParked(AppState& app)
{
    EXPECT_TRUE(app.pauseAcknowledged.load());
    const std::int64_t parkedAt = app.publishedSequence();
    platform::SimulatedEyeCamera& sim = simulated(app);
    ASSERT_TRUE(sim.waitForFramesProduced(sim.framesProduced() + 10, 10000));
    EXPECT_EQ(app.publishedSequence(), parkedAt) << "a parked capture thread published frames";
}

void expectRunning(AppState& app)
{
    const std::int64_t from = app.publishedSequence();
    EXPECT_TRUE(waitFor([&] { return app.publishedSequence() > from + 5; }))
        << "the capture thread did not run on";
}

// Escape (pause), then a dialog command: it requests a pause again while the thread is
// parked. The request cleared the acknowledgement and waited for one that a parked
// thread never gave, so the window program froze for good.
TEST_F(CoreFixture, PauseWhileParkedReturnsAtOnceAndStaysParked)
{
    ASSERT_TRUE(app->startCapture());
    ASSERT_TRUE(waitFor([&] { return app->publishedSequence() > 5; }));
    app->requestPause();
    finishesWithin([&] { app->requestPause(); }, 20s, "a second requestPause()");
    expectParked(*app);
    app->resumeCapture();
    expectRunning(*app);
}

// The dialog bracket inside a pause: pause, then requestPause() ... resumeCapture()
// around the dialog. The dialog's resume releases the thread, as the bracket says.
TEST_F(CoreFixture, DialogBracketInsideAPauseReleasesTheThreadAtItsEnd)
{
    ASSERT_TRUE(app->startCapture());
    ASSERT_TRUE(waitFor([&] { return app->publishedSequence() > 5; }));
    app->requestPause();
    finishesWithin(
        [&] {
            app->requestPause(); // the dialog command
            expectParked(*app);  // the dialog may touch camera and ring
            app->resumeCapture();
        },
        20s, "the dialog command's requestPause()");
    EXPECT_FALSE(app->pauseRequested.load());
    expectRunning(*app);
}

// A fixation click runs the Calibration dialog with the capture parked and leaves the
// pause as the operator had it: running capture runs on, paused capture stays paused.
TEST_F(CoreFixture, AFixationClickKeepsThePauseFromBeforeIt)
{
    struct ParkedDialog final : CalibrationDialog
    {
        AppState& app;
        bool parked = false;
        explicit ParkedDialog(AppState& a) : app(a) {}
        int exec(Calibrator&) override
        {
            parked = app.pauseAcknowledged.load();
            return 0;
        }
    } dialog(*app);
    const auto calibrator = makeCalibrator(*app, &dialog);
    ASSERT_TRUE(app->startCapture());
    ASSERT_TRUE(waitFor([&] { return app->publishedSequence() > 5; }));

    calibrator->calibrateFixation(1, 5);
    EXPECT_TRUE(dialog.parked);
    EXPECT_FALSE(app->pauseRequested.load());
    expectRunning(*app);

    app->requestPause();
    dialog.parked = false;
    calibrator->calibrateFixation(1, 5);
    EXPECT_TRUE(dialog.parked);
    EXPECT_TRUE(app->pauseRequested.load()) << "paused before the click, paused after it";
    expectParked(*app);
    app->resumeCapture();
    expectRunning(*app);
}

// Pause, resume and pause-pause in a seeded random mix from two threads at once, with
// the capture thread turning over in between. Every call must return; afterwards the
// protocol still parks and releases the thread.
TEST_F(CoreFixture, MixedPausesAndResumesFromTwoThreadsNeverHang)
{
    ASSERT_TRUE(app->startCapture());
    ASSERT_TRUE(waitFor([&] { return app->publishedSequence() > 5; }));
    const auto mix = [&](unsigned seed) {
        std::mt19937 random(seed);
        for (int round = 0; round < 200; ++round) {
            switch (random() % 3) {
            case 0:
                app->requestPause();
                break;
            case 1:
                app->resumeCapture();
                break;
            default:
                app->requestPause();
                app->requestPause();
                break;
            }
        }
    };
    finishesWithin(
        [&] {
            auto other = std::async(std::launch::async, mix, 2u);
            mix(1u);
            other.get();
        },
        60s, "200 rounds of pauses and resumes from two threads");

    app->resumeCapture();
    expectRunning(*app);
    app->requestPause();
    expectParked(*app);
    app->resumeCapture();
    expectRunning(*app);
}

// A camera that stops delivering (an unplugged camera, a stream without buffers): the
// grab waited without time-out, so a pause never came back and the stop joined a thread
// that never finished its frame.
TEST_F(CoreFixture, StalledCameraStillPausesAndStops)
{
    ASSERT_TRUE(app->startCapture());
    ASSERT_TRUE(waitFor([&] { return app->publishedSequence() > 5; }));
    platform::SimulatedEyeCamera& sim = simulated(*app);
    sim.stallAfter(sim.framesProduced());
    // Until the loop has taken what was produced before the stall and waits in its grab.
    std::int64_t seen = -1;
    ASSERT_TRUE(waitFor([&] {
        const std::int64_t now = app->publishedSequence();
        const bool still = now == seen;
        seen = now;
        std::this_thread::sleep_for(200ms); // stillness is seen only over time
        return still;
    }));

    finishesWithin([&] { app->requestPause(); }, 20s, "requestPause() on a stalled camera");
    EXPECT_TRUE(app->pauseAcknowledged.load());
    app->resumeCapture();

    // Frames come again: the loop picks them up where it was.
    sim.stallAfter(-1);
    expectRunning(*app);

    sim.stallAfter(sim.framesProduced());
    finishesWithin([&] { app->stopCapture(); }, 20s, "stopCapture() on a stalled camera");
    EXPECT_FALSE(app->captureThread.joinable());
    EXPECT_TRUE(messages.shown().empty()) << "a time-out is no error: " <<
        [&] { return messages.shown().empty() ? std::string() : messages.shown().front().text; }();
}

// A camera that never delivers a first frame: the stop must not wait for it.
TEST_F(CoreFixture, CameraWithoutAFirstFrameStillStops)
{
    platform::SimulatedEyeCamera& sim = simulated(*app);
    sim.stallAfter(sim.framesProduced());
    ASSERT_TRUE(app->startCapture());
    finishesWithin([&] { app->requestPause(); }, 20s, "requestPause() before a first frame");
    app->resumeCapture();
    finishesWithin([&] { app->stopCapture(); }, 20s, "stopCapture() before a first frame");
    EXPECT_FALSE(app->captureThread.joinable());
    EXPECT_TRUE(messages.shown().empty());
}

} // namespace
} // namespace ocu
