// SPDX-License-Identifier: GPL-3.0-or-later
// Fixation segmentation: what ends a fixation, what starts one, and which are kept.
#include "gaze/fixation_tracker.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace ocu {
namespace {

struct Step
{
    double seconds; // camera time
    double x, y;
    bool pupil = true;
    std::int32_t outMode = 0;
    std::int32_t method = 1;
};

class FixationTrackerTest : public ::testing::Test
{
protected:
    std::unique_ptr<SampleHistory> historyStore = std::make_unique<SampleHistory>(2);
    SampleHistory* history = historyStore.get();
    Calibration_Parameter calibration; // range 3 pixels or 1 degree, 0.5 s
    FixationTracker tracker;

    void add(const Step& step)
    {
        OutputSample s;
        s.sequence = history->size();
        s.cameraTime = static_cast<std::int64_t>(step.seconds * 1e9 + 0.5);
        s.outX = step.x;
        s.outY = step.y;
        s.pupil.extentX = step.pupil ? 30.0 : 0.0;
        s.outMode = step.outMode;
        s.method = step.method;
        history->append(s);
    }
    void restart()
    {
        historyStore = std::make_unique<SampleHistory>(2);
        history = historyStore.get();
        tracker = FixationTracker{};
    }
    // Samples every 10 ms from `from` seconds for `count` samples at (x, y).
    void hold(double from, int count, double x, double y, std::int32_t outMode = 0,
              std::int32_t method = 1)
    {
        for (int i = 0; i < count; ++i) {
            add({from + i * 0.01, x, y, true, outMode, method});
        }
    }
    void run() { tracker.update(*history, calibration, history->size() - 1); }
};

TEST_F(FixationTrackerTest, JumpBeyondTheRangeEndsAFixation)
{
    add({0.0, 0.0, 0.0});               // entry 0 is never examined
    hold(1.0, 61, 100.0, 100.0);        // 1.00 .. 1.60 s
    hold(1.61, 10, 102.0, 102.0 + 2.0); // distance sqrt(4 + 16) > 3 from the anchor
    run();
    ASSERT_EQ(tracker.completed.size(), 1u);
    const Fixation& f = tracker.completed[0];
    EXPECT_EQ(f.startIndex, 1);
    EXPECT_EQ(f.endIndex, 61);
    EXPECT_NEAR(f.duration, 0.6, 1e-9);
    EXPECT_EQ(f.anchorX, 100.0);
    EXPECT_EQ(tracker.current.startIndex, 62);
    EXPECT_EQ(tracker.lastIndex, history->size() - 1);
}

// Each row holds a 0.6 s fixation, then one sample that must break it; the breaking
// sample starts the next fixation.
TEST_F(FixationTrackerTest, EachBreakingConditionStartsANewFixation)
{
    struct Row
    {
        Step breaker;
        const char* why;
    };
    const Row rows[] = {
        {{1.75, 100.0, 100.0}, "camera-time gap above 0.1 s"},
        {{1.61, 100.0, 100.0, true, 1, 1}, "unit changed"},
        {{1.61, 100.0, 100.0, true, 0, 2}, "method changed"},
        {{1.61, 103.5, 100.0}, "beyond the 3-pixel range"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        restart();
        add({0.0, 0.0, 0.0});
        hold(1.0, 61, 100.0, 100.0);
        add(row.breaker);
        run();
        ASSERT_EQ(tracker.completed.size(), 1u);
        EXPECT_EQ(tracker.completed[0].endIndex, 61);
        EXPECT_EQ(tracker.current.startIndex, 62);
    }
}

TEST_F(FixationTrackerTest, RangeIsInDegreesForAngleOutput)
{
    add({0.0, 0.0, 0.0});
    hold(1.0, 61, 10.0, 10.0, 1);
    add({1.61, 10.0, 11.5, true, 1}); // 1.5 degrees: beyond 1 degree, within 3 pixels
    run();
    EXPECT_EQ(tracker.completed.size(), 1u);
}

TEST_F(FixationTrackerTest, NoPupilEndsTheFixationAndTheNextSampleStartsANewOne)
{
    add({0.0, 0.0, 0.0});
    hold(1.0, 61, 100.0, 100.0);
    add({1.61, 0.0, 0.0, false});
    hold(1.62, 5, 100.0, 100.0); // same place, but after the gap: a new fixation
    run();
    ASSERT_EQ(tracker.completed.size(), 1u);
    EXPECT_EQ(tracker.completed[0].endIndex, 61);
    EXPECT_EQ(tracker.current.startIndex, 63);
    EXPECT_NEAR(tracker.current.duration, 0.04, 1e-9);
}

TEST_F(FixationTrackerTest, ExactlyTheMinimumDurationIsNotKept)
{
    add({0.0, 0.0, 0.0});
    hold(1.0, 51, 100.0, 100.0); // 1.00 .. 1.50: duration exactly 0.5
    hold(2.0, 52, 200.0, 200.0); // 2.00 .. 2.51: 0.51 s, kept
    add({2.6, 300.0, 300.0});
    run();
    ASSERT_EQ(tracker.completed.size(), 1u);
    EXPECT_EQ(tracker.completed[0].startIndex, 52);
}

TEST_F(FixationTrackerTest, UpdatesInPiecesGiveTheSameFixations)
{
    add({0.0, 0.0, 0.0});
    hold(1.0, 70, 100.0, 100.0);
    hold(1.7, 70, 150.0, 100.0);
    hold(2.4, 70, 150.0, 180.0);
    FixationTracker whole;
    whole.update(*history, calibration, history->size() - 1);
    for (std::int64_t last = 7; last < history->size(); last += 13) {
        tracker.update(*history, calibration, last);
    }
    run();
    ASSERT_EQ(tracker.completed.size(), whole.completed.size());
    ASSERT_EQ(whole.completed.size(), 2u);
    for (std::size_t i = 0; i < whole.completed.size(); ++i) {
        EXPECT_EQ(tracker.completed[i].startIndex, whole.completed[i].startIndex);
        EXPECT_EQ(tracker.completed[i].endIndex, whole.completed[i].endIndex);
    }
    EXPECT_EQ(tracker.current.startIndex, whole.current.startIndex);

    // A published index beyond the history (full history) is clamped, not read.
    tracker.update(*history, calibration, history->size() + 100);
    EXPECT_EQ(tracker.lastIndex, history->size() - 1);
}

} // namespace
} // namespace ocu
