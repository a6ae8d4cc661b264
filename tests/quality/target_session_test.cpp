// SPDX-License-Identifier: GPL-3.0-or-later
// Calibration and validation driven by target lines, on a geometric eye whose every
// frame is known: which fixation each target gets, the object map rows and the fit the
// calibration leaves, the validation figures and the reply lines.
#include "quality/target_session.h"

#include "gaze/eye_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ocu::quality {
namespace {

using ocu::testing::EyeModel;

// Drives a TargetSession with requests and synthetic eye samples and checks the replies, the
// stored calibration and the validation results. Rig holds the whole chain: its helpers append
// samples to gaze.history or post a request, and tick with the newest index lets the session act
// on what has arrived. Time follows from the sample count alone, so a number of frames is also a
// duration. A fixation at the end of the history may still grow, so the tests append a few frames
// elsewhere before they expect a result.
constexpr std::int64_t kFramePeriodNs = 4'000'000; // 250 Hz

// Members are built in declaration order, so live, gaze and calibrator exist before session is
// built from them, as do the vectors its callbacks push into. The callbacks hold this, so a copied
// Rig would still write to the first one.
struct Rig
{
    LiveSettings live;
    GazeEngine gaze{4};
    CalibrationContext calibrationContext{live, gaze, [this] { return latest(); }, {}, {}, {}};
    Calibrator calibrator{calibrationContext};
    std::vector<std::string> replies;
    std::vector<ValidationResult> validations;
    TargetSession session{
        TargetSessionContext{live,
                             gaze,
                             calibrator,
                             1'000'000'000,
                             [this](const std::string& line) { replies.push_back(line); },
                             [this](const ValidationResult& r) { validations.push_back(r); },
                             {}}};
    EyeModel eye;
    std::int64_t frameId = 1000;

    Rig()
    {
        // Eyeball models as a passive calibration of this eye leaves them.
        live.update([this](LiveGroups& g) {
            g.imgProc.pc.ox = eye.cx;
            g.imgProc.pc.oy = eye.cy;
            g.imgProc.pc.radius = eye.radius;
            g.imgProc.pc.mode_enabled = 1;
            g.imgProc.pr.offx = eye.offx;
            g.imgProc.pr.offy = eye.offy;
            g.imgProc.pr.pcl = eye.pcl();
            g.imgProc.pr.mode_enabled = 1;
            g.imgProc.rc.ox = eye.cx;
            g.imgProc.rc.oy = eye.cy;
            g.imgProc.rc.offx = eye.offx;
            g.imgProc.rc.offy = eye.offy;
            g.imgProc.rc.radius = eye.reflectionRadius;
            g.imgProc.rc.mode_enabled = 1;
        });
    }
    // Gives -1 while the history is empty, which now() tests for before it indexes the history.
    std::int64_t latest() const { return gaze.history.size() - 1; }
    std::int64_t now() const { return latest() < 0 ? 0 : gaze.history[latest()].hostTicks; }

    void frames(int count, double h, double v, bool pupil = true)
    {
        double x = 0.0;
        double y = 0.0;
        EyeModel::targetVector(h, v, x, y);
        for (int i = 0; i < count; ++i) {
            OutputSample s = eye.sample(x, y);
            if (!pupil) {
                s.pupil = PupilEllipse{};
            }
            // The sequence is the sample's own index and the camera time follows from it, also
            // across calls: sample 150 lies at 150 * 4 ms = 600 ms, with host ticks at 605 ms.
            s.sequence = gaze.history.size();
            s.cameraFrameId = frameId++;
            s.cameraTime = s.sequence * kFramePeriodNs;
            s.hostTicks = s.cameraTime + 5'000'000; // host clock runs apart
            s.method = 1;
            s.outMode = 1;
            s.outX = h;
            s.outY = v;
            // A fatal assertion returns from frames() only; the test that called it goes on after
            // the failure.
            ASSERT_TRUE(gaze.history.append(s));
        }
    }
    // 0.6 s fixation
    void fixate(double h, double v) { frames(150, h, v); }

    void begin(SessionKind kind, int count, double timeout = 1.0)
    {
        TargetRequest r;
        r.type = TargetRequest::Type::Begin;
        r.kind = kind;
        r.count = count;
        r.timeoutSeconds = timeout;
        r.arrivalTicks = now();
        session.post(r);
        session.tick(latest());
    }
    // Leaves r.type at its default, which the session takes as a target line. Samples appended
    // after this call are later than the line's arrival time.
    void target(double h, double v)
    {
        TargetRequest r;
        r.h = h;
        r.v = v;
        r.arrivalTicks = now();
        session.post(r);
        session.tick(latest());
    }
    // A target line, then the eye stays a little, saccades and fixates the target.
    void show(double h, double v, double previousH, double previousV)
    {
        target(h, v);
        // 20 frames are 80 ms on the old point and 3 frames are 12 ms midway, so the fixation
        // starts within 100 ms of the line, well inside the default timeout of 1 s.
        frames(20, previousH, previousV);
        frames(3, (h + previousH) / 2.0, (v + previousV) / 2.0);
        fixate(h, v);
        session.tick(latest());
    }
};

struct Point
{
    double h, v;
};
const std::vector<Point> kTargets = {{-10, -8}, {10, -7}, {-9, 9}, {11, 8}, {2, 3}};

TEST(TargetSession, CalibrationFillsRowsFitsAndValidationGradesIt)
{
    Rig rig;
    rig.fixate(1, 1);
    rig.begin(SessionKind::Calibration, static_cast<int>(kTargets.size()));
    Point previous{1, 1};
    for (const Point& p : kTargets) {
        rig.show(p.h, p.v, previous.h, previous.v);
        previous = p;
    }
    EXPECT_TRUE(rig.replies.empty()) << "the last fixation may still grow";
    // Three frames on another point end the last fixation, and the next tick can then give the
    // reply.
    rig.frames(3, 0.5, 0.5);
    rig.session.tick(rig.latest());
    ASSERT_EQ(rig.replies.size(), 1u);
    // rfind with position 0 can match only at the start, so this compares the prefix and leaves
    // the residual figures after it open.
    EXPECT_EQ(rig.replies[0].rfind("calibration_result OK fitted=5 targets=5 missing=0 level=4 "
                                   "residuals=",
                                   0),
              0u)
        << rig.replies[0];
    EXPECT_FALSE(rig.session.active());

    const Calibration_Parameter calibration = rig.live.calibration();
    EXPECT_FALSE(calibration.mapPosition) << "the rows were entered as angles";
    for (std::size_t k = 0; k < kTargets.size(); ++k) {
        SCOPED_TRACE(k);
        // A map row is five values wide, with the target in columns 3 and 4 and a nonzero column 2
        // marking a defined row. For k = 2 these are map[13], map[14] and map[12].
        EXPECT_EQ(calibration.map[k * 5 + 3], kTargets[k].h);
        EXPECT_EQ(calibration.map[k * 5 + 4], kTargets[k].v);
        EXPECT_NE(calibration.map[k * 5 + 2], 0.0);
        EXPECT_EQ(calibration.pd[k].num, 150) << "the whole fixation, not the saccade";
    }
    EXPECT_EQ(calibration.map[5 * 5 + 2], 0.0) << "rows beyond the targets stay undefined";
    // The Rig constructor set this mode to 1, so the 4 comes from the calibration and agrees with
    // level=4 in the reply.
    EXPECT_EQ(rig.live.imgProc().pr.mode_enabled, 4);

    // Validation on the same targets: the exact eye fits exactly.
    rig.begin(SessionKind::Validation, 3);
    previous = {0.5, 0.5};
    for (std::size_t i = 0; i < 3; ++i) {
        rig.show(kTargets[i].h, kTargets[i].v, previous.h, previous.v);
        previous = kTargets[i];
    }
    rig.frames(3, 0.5, 0.5);
    rig.session.tick(rig.latest());
    ASSERT_EQ(rig.replies.size(), 2u);
    EXPECT_EQ(rig.replies[1], "validation_result GOOD mean=0.000 worst=0.000 unit=object_deg "
                              "targets=3 missing=0 errors=0.000,0.000,0.000\n");
    ASSERT_EQ(rig.validations.size(), 1u);
    const TargetResult& first = rig.validations[0].targets[0];
    EXPECT_EQ(first.figures.validSamples, 150);
    EXPECT_EQ(first.figures.dataLoss, 0.0);
    EXPECT_NEAR(first.figures.effectiveRate, 250.0, 1e-6);
    // Both ids are inclusive, so 150 consecutive frames differ by 149 from first to last.
    EXPECT_EQ(first.lastFrameId - first.firstFrameId, 149);
}

TEST(TargetSession, WrongCalibrationValidatesPoor)
{
    // Targets entered with swapped signs: the fit maps every fixation to the mirrored
    // point, which the true targets then miss by twice their eccentricity.
    Rig rig;
    rig.fixate(1, 1);
    rig.begin(SessionKind::Calibration, static_cast<int>(kTargets.size()));
    Point previous{1, 1};
    for (const Point& p : kTargets) {
        // The eye goes to p while the line names the opposite point, so the fixation on (-10, -8)
        // is entered as (10, 8).
        rig.target(-p.h, -p.v);
        rig.frames(20, previous.h, previous.v);
        rig.fixate(p.h, p.v);
        previous = p;
    }
    rig.frames(3, 0.5, 0.5);
    rig.session.tick(rig.latest());
    rig.begin(SessionKind::Validation, 2);
    rig.show(kTargets[0].h, kTargets[0].v, 0.5, 0.5);
    rig.show(kTargets[1].h, kTargets[1].v, kTargets[0].h, kTargets[0].v);
    rig.frames(3, 0.5, 0.5);
    rig.session.tick(rig.latest());
    ASSERT_EQ(rig.validations.size(), 1u);
    EXPECT_EQ(rig.validations[0].grade, Grade::Poor);
    // (-10, -8) is 12.8 degrees from the centre and (10, -7) is 12.2, so the misses are about 25.6
    // and 24.4 and their mean about 25, far above this bound.
    EXPECT_GT(rig.validations[0].meanError, 10.0);
}

TEST(TargetSession, TakesTheFirstFixationStartingAfterTheLineWithinTheTime)
{
    Rig rig;
    // Object angles from a known calibration, so offsets read directly in degrees.
    rig.fixate(1, 1);
    rig.begin(SessionKind::Calibration, 3);
    rig.show(-10, -8, 1, 1);
    rig.show(10, -7, -10, -8);
    rig.show(-9, 9, 10, -7);
    rig.frames(3, 0, 0);
    rig.session.tick(rig.latest());
    ASSERT_EQ(rig.replies.size(), 1u);

    rig.begin(SessionKind::Validation, 3, 1.0);
    EXPECT_EQ(rig.session.targetsReceived(), 0);
    // Target 1: the line arrives in the middle of a fixation on (5, 5), which must not
    // count; the next fixation, on (6, 6), is the answer.
    rig.fixate(5, 5);
    rig.target(6, 6);
    // These frames lengthen the fixation already under way to 200 samples; it is passed over
    // because it started before the line, however long it lasts after it.
    rig.frames(50, 5, 5);
    rig.fixate(6, 6);
    // Target 2: the eye closes for 1.5 s; no fixation starts within the 1 s allowed.
    rig.target(-6, 6);
    EXPECT_EQ(rig.session.targetsReceived(), 2);
    EXPECT_EQ(rig.session.targetsResolved(), 1) << "the first is taken once the second comes";
    rig.frames(375, 0, 0, false);
    // This fixation is on the right point and long enough, but it starts 1.5 s after its line,
    // past the 1 s limit, so the target stays missing.
    rig.fixate(-6, 6);
    // Target 3: a short glance (0.2 s, under FixationDuration 0.5 s) first, then the
    // fixation.
    rig.target(4, -4);
    rig.frames(50, 0, 0);
    rig.fixate(4, -4);
    rig.frames(3, 0, 0);
    rig.session.tick(rig.latest());
    ASSERT_EQ(rig.validations.size(), 1u);
    const ValidationResult& r = rig.validations[0];
    EXPECT_TRUE(r.targets[0].taken);
    EXPECT_NEAR(r.targets[0].accuracy.offset, 0.0, 1e-6) << "the fixation on (6, 6)";
    EXPECT_FALSE(r.targets[1].taken) << "reported, never filled in";
    EXPECT_TRUE(r.targets[2].taken);
    EXPECT_NEAR(r.targets[2].accuracy.offset, 0.0, 1e-6) << "the glance is no fixation";
    EXPECT_EQ(r.grade, Grade::Poor);
    // The mean covers the two targets that have a fixation; the missing one shows as none and
    // makes the grade POOR in spite of zero errors.
    EXPECT_EQ(rig.replies.back(), "validation_result POOR mean=0.000 worst=0.000 "
                                  "unit=object_deg targets=3 missing=1 errors=0.000,none,0.000\n");
}

TEST(TargetSession, CancelAndReplaceEndTheSessionUnderWay)
{
    Rig rig;
    rig.fixate(1, 1);
    rig.begin(SessionKind::Validation, 2);
    EXPECT_TRUE(rig.session.active());
    // A second begin ends the first session with a single cancel reply, and both sessions count as
    // begun.
    rig.begin(SessionKind::Validation, 1);
    ASSERT_EQ(rig.replies.size(), 1u);
    EXPECT_EQ(rig.replies[0], "targets_cancelled\n");
    EXPECT_EQ(rig.session.sessionsBegun(), 2u);
    TargetRequest cancel;
    cancel.type = TargetRequest::Type::Cancel;
    rig.session.post(cancel);
    rig.session.tick(rig.latest());
    EXPECT_FALSE(rig.session.active());
    // The explicit cancel adds its own reply but, as the last check shows, no validation result.
    EXPECT_EQ(rig.replies.size(), 2u);
    // Target lines outside a session change nothing.
    rig.target(3, 3);
    rig.fixate(3, 3);
    rig.session.tick(rig.latest());
    EXPECT_EQ(rig.replies.size(), 2u);
    EXPECT_TRUE(rig.validations.empty());
}

} // namespace
} // namespace ocu::quality
