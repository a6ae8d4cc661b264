// SPDX-License-Identifier: GPL-3.0-or-later
// The online fixation and blink events, the stream clock and the extended line's text.
#include "gaze/fixation_tracker.h"
#include "gaze/sample_history.h"
#include "output/network/net_line.h"
#include "output/network/online_events.h"
#include "output/network/stream_clock.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace ocu {
namespace {

// Scripts an eye as a list of steps, feeds it sample by sample to the online event detector and
// checks which events come out, at which sample and with which times. Fed samples are numbered
// from 1 and the stream's zero is kFirstNs, so sample n lies at n * 0.01 s and the expected times
// can be worked out by hand. One case gives the same script to the time line's tracker and
// compares the fixations. The clock and line format tests work on hand-picked values without the
// detector.
constexpr std::int64_t kFirstNs = 7'000'000'000;
constexpr std::int64_t kPeriodNs = 10'000'000; // 100 Hz

// One sample of a scripted eye: position, pupil found, open ratio.
struct Step
{
    double x;
    double y;
    bool pupil;
    double open;
};

OutputSample sampleAt(std::int64_t sequence, const Step& step)
{
    OutputSample s;
    s.sequence = sequence;
    s.cameraTime = kFirstNs + sequence * kPeriodNs;
    // Ids run 100 ahead of the sequence, so with a first frame id of 100 the frame difference
    // equals the sequence: 142 - 100 = 42.
    s.cameraFrameId = 100 + sequence;
    s.outX = step.x;
    s.outY = step.y;
    s.outOpenRatio = step.open;
    // A zero extent marks a frame without pupil. It is set apart from the open ratio, so a script
    // can lose the pupil while the ratio still reads 80.
    s.pupil.extentX = step.pupil ? 20.0 : 0.0;
    return s;
}

std::vector<Step> repeat(int n, Step step)
{
    return std::vector<Step>(static_cast<std::size_t>(n), step);
}

std::vector<Step> operator+(std::vector<Step> a, const std::vector<Step>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// An event together with the sample whose feeding produced it. The two can lie apart: a fixation
// start reported at sample 7 carries startCounter 1.
struct Fed
{
    std::int64_t sequence;
    OnlineEvent event;
};

// Runs the whole script through a fresh detector, so no state carries over between calls. Only the
// first n entries that feed reports are read from the events buffer.
std::vector<Fed> feedAll(const std::vector<Step>& steps, const OnlineEventRules& rules)
{
    OnlineEventDetector detector;
    std::vector<Fed> out;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        OnlineEventDetector::Events events;
        const auto sequence = static_cast<std::int64_t>(i) + 1;
        const std::size_t n = detector.feed(sampleAt(sequence, steps[i]), kFirstNs, rules, events);
        for (std::size_t k = 0; k < n; ++k) {
            out.push_back({sequence, events[k]});
        }
    }
    return out;
}

TEST(OnlineEvents, FixationStartsOnceItCountsAndEndsWithItsMeanPosition)
{
    OnlineEventRules rules;
    rules.fixationDuration = 0.05; // five periods
    rules.fixationRangePixel = 3.0;
    // Samples 1-10 around (100, 50) (within 3 px of the first), then a jump to (200, 50).
    std::vector<Step> steps;
    for (int i = 0; i < 10; ++i) {
        steps.push_back({100.0 + (i % 2 == 0 ? 0.0 : 2.0), 50.0, true, 90.0});
    }
    // Three samples at the new place span only 0.02 s, too short for a second fixation start, so
    // exactly two events are expected.
    steps = steps + repeat(3, {200.0, 50.0, true, 90.0});
    const auto fed = feedAll(steps, rules);
    ASSERT_EQ(fed.size(), 2u);

    // Duration after sample k is (k - 1) periods: it first exceeds 0.05 s at sample 7.
    EXPECT_EQ(fed[0].sequence, 7);
    EXPECT_EQ(fed[0].event.kind, OnlineEventKind::FixationStart);
    EXPECT_EQ(fed[0].event.startCounter, 1);
    EXPECT_NEAR(fed[0].event.startTime, 0.01, 1e-12) << "the first sample's stream time";
    // The start carries the first sample's position, while the end carries the mean over the
    // fixation.
    EXPECT_EQ(fed[0].event.x, 100.0);

    EXPECT_EQ(fed[1].sequence, 11) << "the sample that jumped away ends it";
    const OnlineEvent& end = fed[1].event;
    EXPECT_EQ(end.kind, OnlineEventKind::FixationEnd);
    EXPECT_EQ(end.startCounter, 1);
    EXPECT_EQ(end.endCounter, 10);
    EXPECT_NEAR(end.startTime, 0.01, 1e-12);
    EXPECT_NEAR(end.endTime, 0.10, 1e-12);
    EXPECT_NEAR(end.duration, 0.09, 1e-12);
    EXPECT_DOUBLE_EQ(end.x, 101.0) << "mean of five 100s and five 102s";
    EXPECT_DOUBLE_EQ(end.y, 50.0);
}

TEST(OnlineEvents, BlinksFollowTheThresholdAndMissingPupils)
{
    OnlineEventRules rules;
    rules.blinkThreshold = 50.0;
    rules.fixationDuration = 10.0; // no fixation counts here
    // By sample number: 1-2 open, 3-4 below the threshold, 5 without pupil, 6-7 exactly at the
    // threshold, 8 without pupil, 9 open.
    const auto steps = repeat(2, {1, 1, true, 80.0}) + repeat(2, {1, 1, true, 49.9}) +
                       repeat(1, {1, 1, false, 80.0}) + repeat(2, {1, 1, true, 50.0}) +
                       repeat(1, {1, 1, false, 0.0}) + repeat(1, {1, 1, true, 60.0});
    const auto fed = feedAll(steps, rules);
    ASSERT_EQ(fed.size(), 4u);
    EXPECT_EQ(fed[0].event.kind, OnlineEventKind::BlinkStart);
    EXPECT_EQ(fed[0].sequence, 3) << "open ratio below the threshold";
    EXPECT_EQ(fed[1].event.kind, OnlineEventKind::BlinkEnd);
    EXPECT_EQ(fed[1].sequence, 6) << "a frame without pupil keeps the eye closed";
    EXPECT_EQ(fed[1].event.startCounter, 3);
    // A blink ends at the first open sample, not the last closed one, so its duration is (6 - 3) *
    // 0.01 = 0.03 s. A fixation's end counter instead names the last sample inside it.
    EXPECT_EQ(fed[1].event.endCounter, 6);
    EXPECT_NEAR(fed[1].event.duration, 0.03, 1e-12);
    EXPECT_EQ(fed[2].event.kind, OnlineEventKind::BlinkStart);
    EXPECT_EQ(fed[2].sequence, 8) << "exactly the threshold is open; no pupil is closed";
    EXPECT_EQ(fed[3].event.kind, OnlineEventKind::BlinkEnd);
    EXPECT_EQ(fed[3].sequence, 9);
}

TEST(OnlineEvents, FixationsAgreeWithTheTimeLineTracker)
{
    // A wandering eye with a blink: the fixations the time line finds in the history are
    // exactly those the stream reports, start and end.
    OnlineEventRules rules;
    rules.fixationDuration = 0.04;
    rules.fixationRangePixel = 3.0;
    rules.blinkThreshold = 10.0;
    // Three stays longer than 0.04 s: samples 1-8, 9-18 and 21-29. The move from (30, 10) to (31,
    // 11) is about 1.41 px and stays within the range, samples 19-20 are the blink, and the jump
    // at sample 30 closes the last stay so that its end is reported.
    std::vector<Step> steps = repeat(8, {10, 10, true, 90}) + repeat(3, {30, 10, true, 90}) +
                              repeat(7, {31, 11, true, 90}) + repeat(2, {0, 0, false, 0}) +
                              repeat(9, {31, 11, true, 90}) + repeat(1, {60, 60, true, 90});
    Calibration_Parameter calibration;
    calibration.FixationDuration = rules.fixationDuration;
    calibration.FixationRangePixel = rules.fixationRangePixel;
    SampleHistory history(4);
    history.append(sampleAt(0, {10, 10, true, 90})); // index 0, never examined
    for (std::size_t i = 0; i < steps.size(); ++i) {
        // The entry at index 0 makes each history index equal the sample's sequence, so the
        // tracker's indexes can be compared directly with the event counters.
        history.append(sampleAt(static_cast<std::int64_t>(i) + 1, steps[i]));
    }
    FixationTracker tracker;
    tracker.update(history, calibration, history.size() - 1);

    std::vector<std::pair<std::int64_t, std::int64_t>> online;
    int starts = 0;
    for (const Fed& f : feedAll(steps, rules)) {
        starts += f.event.kind == OnlineEventKind::FixationStart ? 1 : 0;
        if (f.event.kind == OnlineEventKind::FixationEnd) {
            online.emplace_back(f.event.startCounter, f.event.endCounter);
        }
    }
    std::vector<std::pair<std::int64_t, std::int64_t>> timeLine;
    for (const Fixation& fixation : tracker.completed) {
        timeLine.emplace_back(fixation.startIndex, fixation.endIndex);
    }
    ASSERT_EQ(timeLine.size(), 3u);
    EXPECT_EQ(online, timeLine);
    EXPECT_EQ(starts, 3);
}

TEST(StreamClock, TakesTheSmallestRecentDifference)
{
    StreamClock clock;
    EXPECT_FALSE(clock.cameraTimeAt(5).has_value()) << "nothing before the first frame";
    // Host stamps come 300, 100 and 200 ns after the camera's.
    clock.observe(1'000'300, 1'000'000);
    clock.observe(2'000'100, 2'000'000);
    clock.observe(3'000'200, 3'000'000);
    // The smallest difference, 100 ns, is subtracted from the host time.
    EXPECT_EQ(clock.cameraTimeAt(3'500'000), 3'500'000 - 100);
    // A frame just over the window after the second: the smallest no longer counts, the
    // third (200 ns) still does.
    clock.observe(2'000'101 + StreamClock::kWindowNs, 2'000'101 + StreamClock::kWindowNs - 500);
    // The new frame's own difference is 500 ns, so the third frame's 200 ns is the smallest one
    // left.
    EXPECT_EQ(clock.cameraTimeAt(10), 10 - 200);
    // Old frames leave the ring.
    for (std::size_t i = 0; i < StreamClock::kSlots; ++i) {
        clock.observe(5'000'000'000 + static_cast<std::int64_t>(i), 4'000'000'000);
    }
    // The differences are 1'000'000'000 + i, so the smallest belongs to the first of these frames,
    // which must still be held after the ring has been filled.
    EXPECT_EQ(clock.cameraTimeAt(5'000'000'000), 4'000'000'000);
    EXPECT_EQ(ticksToNanoseconds(2500, 1000), 2'500'000'000);
    EXPECT_EQ(ticksToNanoseconds(123, 1'000'000'000), 123);
}

// Formats the expected value with the C library, so a number such as 25.0000005, halfway between
// two six-digit results, is rounded by its binary value and not by a guess in the test.
std::string printed(const char* format, double value)
{
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

TEST(ExtendedLine, NumbersAreWrittenAsInTheGazeDataFile)
{
    OutputSample s = sampleAt(42, {320.1234567, -12.5, true, 97.25});
    s.outPupil = 25.0000005;
    s.method = 1;
    s.outMode = 2;
    // The stream time is 420'000'000 + 1234 ns, that is 0.420001234 s. Without a pupil scale the
    // last field is zero.
    const NetLine line = formatExtendedSampleLine(extendedSampleOf(s, kFirstNs - 1234, 100));
    EXPECT_EQ(line.view(), "S," + printed("%.6f", 0.420001234) + ",320.123457,-12.500000," +
                               printed("%.6f", 25.0000005) + ",97.250000,1,2,42,42,1,0.000000\n");
    // With a pupil scale the last field is the full major axis in mm.
    s.pupil.majorAxis = 20.0;
    // majorAxis is half the axis: 2 * 20.0 * 0.1 = 4.0 mm.
    EXPECT_TRUE(formatExtendedSampleLine(extendedSampleOf(s, kFirstNs, 100, 0.1))
                    .view()
                    .ends_with(",42,1,4.000000\n"));

    s.pupil.extentX = 0.0;
    s.cameraFrameId = 99; // a camera that restarted its ids: the difference is kept signed
    EXPECT_EQ(formatExtendedSampleLine(extendedSampleOf(s, kFirstNs, 100)).view().substr(0, 10),
              "S,0.420000");
    // The tail reads mode 2, frame difference 99 - 100 = -1, sequence 42, then 0 for the missing
    // pupil.
    EXPECT_TRUE(formatExtendedSampleLine(extendedSampleOf(s, kFirstNs, 100))
                    .view()
                    .ends_with(",2,-1,42,0,0.000000\n"));

    // The initializers are kind, start time, end time, duration, x, y, start counter and end
    // counter.
    OnlineEvent fixationEnd{OnlineEventKind::FixationEnd, 1.5, 2.25, 0.75, 10.0, -2.5, 7, 80};
    EXPECT_EQ(formatEventLine(fixationEnd).view(),
              "FE,1.500000,2.250000,0.750000,10.000000,-2.500000,7,80\n");
    // Start lines leave out end time, duration and end counter, which are not known yet.
    OnlineEvent fixationStart{OnlineEventKind::FixationStart, 1.5, 0, 0, 10.0, -2.5, 7, 0};
    EXPECT_EQ(formatEventLine(fixationStart).view(), "FS,1.500000,10.000000,-2.500000,7\n");
    OnlineEvent blinkStart{OnlineEventKind::BlinkStart, 3.0, 0, 0, 0, 0, 300, 0};
    EXPECT_EQ(formatEventLine(blinkStart).view(), "BS,3.000000,300\n");
    // Blink lines carry no position, so x and y do not appear.
    OnlineEvent blinkEnd{OnlineEventKind::BlinkEnd, 3.0, 3.125, 0.125, 0, 0, 300, 312};
    EXPECT_EQ(formatEventLine(blinkEnd).view(), "BE,3.000000,3.125000,0.125000,300,312\n");
}

} // namespace
} // namespace ocu
