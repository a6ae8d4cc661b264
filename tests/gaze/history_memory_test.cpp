// SPDX-License-Identifier: GPL-3.0-or-later
// The packed history entry and the history's memory limit: every value a reader reads
// survives the packing; the limit releases the oldest segments, never below the hold,
// and the readers that walk back (fixations, dropped frames, a clicked fixation) cope
// with what is gone.
#include "gaze/calibrator.h"
#include "gaze/fixation_tracker.h"
#include "gaze/frame_counter.h"
#include "gaze/history_entry.h"
#include "gaze/sample_history.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace ocu {
namespace {

constexpr std::int64_t S = SampleHistory::kSegmentSize;

// A sample with a distinct value in every field, the unread ones too.
OutputSample everyFieldSet()
{
    OutputSample s;
    double v = 1.0;
    const auto next = [&v] { return v += 1.125; };
    PupilEllipse& p = s.pupil;
    for (double* field :
         {&p.coefXY, &p.coefYY, &p.coefX, &p.coefY, &p.coef1, &p.centerX, &p.centerY, &p.majorAxis,
          &p.minorAxis, &p.majorSlope, &p.minorSlope, &p.extentX, &p.extentY, &p.verticalCoverage,
          &p.edgeCoverage, &p.darkPixelCount}) {
        *field = next() / 3.0; // not exact in binary: a float on the way would show
    }
    p.boxLeft = 3;
    p.boxTop = 4;
    p.boxRight = 50;
    p.boxBottom = 60;
    s.eyeOpenRatio = next();
    s.reflection = {next() / 7.0, next() / 7.0, next(), next(), 1, 2, 3, 4};
    s.cameraTime = 1'234'567'890'123'456'789;
    s.cameraFrameId = 9'007'199'254'740'993; // above 2^53
    s.sequence = 4'000'000'001;
    s.hostTicks = -77;
    s.output.IsSave = false;
    s.output.IsSaveDev = true;
    s.output.method = 2;
    s.pc.ox = next() / 9.0;
    s.pc.oy = next() / 9.0;
    s.pc.radius = next() / 9.0;
    s.pc.mode_enabled = 4;
    s.pr.mode_enabled = 3;
    s.rc.mode_enabled = 1;
    s.imageWidth = 640.0;
    s.imageHeight = 480.0;
    s.pcGaze = {{next(), next(), next()}, {next() / 11.0, next() / 11.0}, {next(), next()}};
    s.prGaze = {{next(), next(), next()}, {next() / 13.0, next() / 13.0}, {next(), next()}};
    s.rcGaze = {{next(), next(), next()}, {next(), next()}, {next(), next()}};
    s.outX = next() / 17.0;
    s.outY = next() / 17.0;
    s.outPupil = next() / 17.0;
    s.outOpenRatio = next() / 17.0;
    s.outMode = 2;
    s.method = 1;
    return s;
}

struct ReadValue
{
    const char* name;
    double (*fromSample)(const OutputSample&);
    double (*fromEntry)(const HistoryEntry&);
};

#define OCU_READ(path)                                                                             \
    ReadValue                                                                                      \
    {                                                                                              \
#path, [](const OutputSample& s) { return static_cast<double>(s.path); },           \
            [](const HistoryEntry& e) { return static_cast<double>(e.path); }              \
    }

// Every value that the views, the calibration, the fixation segmentation, the target
// sessions, the run description and the data files read of a history entry.
const ReadValue kReadValues[] = {
    OCU_READ(pupil.coefXY),
    OCU_READ(pupil.coefYY),
    OCU_READ(pupil.coefX),
    OCU_READ(pupil.coefY),
    OCU_READ(pupil.coef1),
    OCU_READ(pupil.centerX),
    OCU_READ(pupil.centerY),
    OCU_READ(pupil.majorAxis),
    OCU_READ(pupil.minorAxis),
    OCU_READ(pupil.majorSlope),
    OCU_READ(pupil.minorSlope),
    OCU_READ(pupil.extentX),
    OCU_READ(pupil.edgeCoverage),
    OCU_READ(reflection.centerX),
    OCU_READ(reflection.centerY),
    OCU_READ(reflection.width),
    OCU_READ(reflection.height),
    OCU_READ(imageWidth),
    OCU_READ(imageHeight),
    OCU_READ(pcGaze.cam.x),
    OCU_READ(pcGaze.cam.y),
    OCU_READ(pcGaze.obj.x),
    OCU_READ(pcGaze.obj.y),
    OCU_READ(prGaze.cam.x),
    OCU_READ(prGaze.cam.y),
    OCU_READ(prGaze.obj.x),
    OCU_READ(prGaze.obj.y),
    OCU_READ(outX),
    OCU_READ(outY),
    OCU_READ(outPupil),
    OCU_READ(outOpenRatio),
    OCU_READ(outMode),
    OCU_READ(method),
    OCU_READ(pc.ox),
    OCU_READ(pc.oy),
    OCU_READ(pc.radius),
    OCU_READ(pc.mode_enabled),
    OCU_READ(pr.mode_enabled),
    OCU_READ(rc.mode_enabled),
    OCU_READ(output.IsSave),
    OCU_READ(output.IsSaveDev),
};
#undef OCU_READ

TEST(HistoryEntry, KeepsEveryValueItsReadersReadAndFitsTheBudget)
{
    EXPECT_LE(sizeof(HistoryEntry), 550u);
    EXPECT_LT(sizeof(HistoryEntry), sizeof(OutputSample));

    const OutputSample s = everyFieldSet();
    const HistoryEntry e = HistoryEntry::of(s);
    const OutputSample back = e.sample();
    for (const ReadValue& r : kReadValues) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.fromEntry(e), r.fromSample(s));
        EXPECT_EQ(r.fromSample(back), r.fromSample(s));
    }
    // The 64-bit stamps, beyond a double's 53 bits.
    EXPECT_EQ(e.cameraTime, s.cameraTime);
    EXPECT_EQ(e.cameraFrameId, s.cameraFrameId);
    EXPECT_EQ(e.sequence, s.sequence);
    EXPECT_EQ(e.hostTicks, s.hostTicks);
    // What the gaze transforms read of the pupil and reflection.
    const PupilEllipse p = e.pupil.ellipse();
    EXPECT_EQ(p.centerX, s.pupil.centerX);
    EXPECT_EQ(p.extentX, s.pupil.extentX);
    EXPECT_EQ(e.reflection.spot().width, s.reflection.width);
}

std::int64_t limitOf(std::int64_t segments)
{
    return segments * static_cast<std::int64_t>(SampleHistory::kSegmentBytes);
}

OutputSample numbered(std::int64_t i)
{
    OutputSample s;
    s.sequence = i;
    s.cameraFrameId = 1000 + i;
    s.cameraTime = i * 2'000'000;
    s.outX = static_cast<double>(i) * 0.25;
    return s;
}

// Entries oldest() .. size() - 1 are the samples of their sequence; nothing below.
void expectHeldEntriesIntact(const SampleHistory& h)
{
    ASSERT_EQ(h.oldest() % S, 0);
    for (std::int64_t i = h.oldest(); i < h.size(); i += 97) {
        ASSERT_EQ(h[i].sequence, i);
        ASSERT_EQ(h[i].outX, static_cast<double>(i) * 0.25);
    }
    EXPECT_EQ(h[h.size() - 1].sequence, h.size() - 1);
    EXPECT_EQ(h.find(h.oldest() - 1), nullptr);
    ASSERT_NE(h.first(), nullptr);
    EXPECT_EQ(h.first()->sequence, 0) << "entry 0 stays as the time origin";
}

TEST(SampleHistory, MemoryLimitReleasesTheOldestSegmentsOnly)
{
    struct Case
    {
        const char* why;
        std::int64_t limitSegments; // 0: no limit
        std::chrono::milliseconds grace;
        std::int64_t hold; // entries from here on stay; -1: no hold
        std::int64_t appendedSegments;
        std::int64_t expectOldest; // -1: only that something was released
        std::int64_t expectMaxHeldSegments;
    };
    const Case cases[] = {
        {"no limit: nothing released", 0, std::chrono::milliseconds{0}, -1, 9, 0, 10},
        {"released segments are reused at once", 4, std::chrono::milliseconds{0}, -1, 12, -1, 4},
        // Released segments that readers may still hold are not reused before their
        // grace is over, and count against the limit: the newest two segments stay held.
        {"segments within their grace are not reused", 4, std::chrono::hours{1}, -1, 12, 11 * S,
         13},
        {"rows not yet on disk are held past the limit", 4, std::chrono::milliseconds{0}, 3 * S + 5,
         12, 3 * S, 10},
        {"a limit below the minimum is raised to it", 1, std::chrono::milliseconds{0}, -1, 8, -1,
         SampleHistory::kMinSegments},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        SampleHistory h(64);
        h.setMemoryLimit(limitOf(c.limitSegments));
        h.setReleaseGrace(c.grace);
        if (c.hold >= 0) {
            h.holdFrom(c.hold);
        }
        std::int64_t maxHeld = 0;
        for (std::int64_t i = 0; i < c.appendedSegments * S + 17; ++i) {
            ASSERT_TRUE(h.append(numbered(i)));
            maxHeld = std::max(maxHeld, h.heldBytes());
        }
        EXPECT_EQ(h.size(), c.appendedSegments * S + 17);
        EXPECT_LE(maxHeld, limitOf(c.expectMaxHeldSegments));
        if (c.expectOldest >= 0) {
            EXPECT_EQ(h.oldest(), c.expectOldest);
        } else {
            EXPECT_GE(h.oldest(), (c.appendedSegments - c.expectMaxHeldSegments) * S);
        }
        if (c.hold >= 0) {
            EXPECT_LE(h.oldest(), c.hold);
        }
        expectHeldEntriesIntact(h);
    }
}

// A released range the walkers had not reached: the fixation tracker goes on after it,
// the frame counter still counts the frame ids missing across it, and a click on a
// fixation that began in it opens nothing.
class CountingDialog final : public CalibrationDialog
{
public:
    int shown = 0;
    std::size_t selected = 0;
    int exec(Calibrator& calibrator) override
    {
        ++shown;
        selected = calibrator.selection.size();
        return 0;
    }
};

TEST(SampleHistory, WalkersReachingBackPastTheReleaseCarryOn)
{
    GazeEngine engine(64);
    SampleHistory& h = engine.history;
    h.setMemoryLimit(limitOf(3));
    h.setReleaseGrace(std::chrono::milliseconds{0});
    // Fixations of 1000 samples (2 s at 500 Hz), each at its own place; frame ids skip
    // 4 frames at sample 100 (released before the counter looks) and 6 at the end.
    const std::int64_t total = 10 * S;
    std::int64_t frameId = 0;
    for (std::int64_t i = 0; i < total; ++i) {
        OutputSample s;
        s.sequence = i;
        frameId += i == 100 ? 5 : i == total - 10 ? 7 : 1;
        s.cameraFrameId = frameId;
        s.cameraTime = i * 2'000'000;
        s.pupil.extentX = 30.0;
        s.outX = 100.0 * static_cast<double>(i / 1000);
        s.outY = 50.0;
        ASSERT_TRUE(h.append(s));
    }
    ASSERT_GT(h.oldest(), 5000) << "the limit released the start";

    Calibration_Parameter rules;
    rules.FixationRangePixel = 10.0;
    rules.FixationDuration = 0.5;
    FixationTracker tracker;
    tracker.update(h, rules, 3); // examined the first entries, then fell behind
    tracker.update(h, rules, h.size() - 1);
    ASSERT_FALSE(tracker.completed.empty());
    for (const Fixation& f : tracker.completed) {
        EXPECT_GE(f.startIndex, h.oldest() - 1000) << "nothing from inside the released range";
        EXPECT_EQ(f.anchorX, 100.0 * static_cast<double>(f.endIndex / 1000));
    }
    // Every whole block after the release is found, with its true bounds.
    const std::int64_t firstWhole = (h.oldest() + 999) / 1000 * 1000;
    const auto whole = std::find_if(tracker.completed.begin(), tracker.completed.end(),
                                    [&](const Fixation& f) { return f.startIndex == firstWhole; });
    ASSERT_NE(whole, tracker.completed.end());
    EXPECT_EQ(whole->endIndex, firstWhole + 999);

    FrameCounter counter;
    counter.advance(h, h.size() - 1);
    EXPECT_EQ(counter.seen, h.size());
    EXPECT_EQ(counter.dropped, 4 + 6);

    // The clicks: a fixation that began before oldest() opens nothing and pauses
    // nothing; one after it gathers its samples.
    LiveSettings live;
    int pauses = 0;
    Calibrator calibrator(CalibrationContext{live, engine, [&h] { return h.size() - 1; },
                                             [&pauses] { ++pauses; }, [] {},
                                             [](std::string_view) {}});
    CountingDialog dialog;
    calibrator.setDialog(&dialog);
    EXPECT_EQ(calibrator.calibrateFixation(h.oldest() - 10, h.oldest() + 100), 0);
    EXPECT_EQ(dialog.shown, 0);
    EXPECT_EQ(pauses, 0);
    calibrator.calibrateFixation(h.oldest() + 10, h.oldest() + 100);
    EXPECT_EQ(dialog.shown, 1);
    EXPECT_EQ(dialog.selected, 91u);
}

} // namespace
} // namespace ocu
