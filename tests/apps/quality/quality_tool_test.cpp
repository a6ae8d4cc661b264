// SPDX-License-Identifier: GPL-3.0-or-later
// ocumetra-quality on gaze data files written by the recorder's own row writer: the
// figures equal the library's on the same samples, and bad inputs are named.
#include "apps/quality/quality_tool.h"

#include "output/recording/data_file_layout.h"
#include "quality/quality_figures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace ocu::qualitytool {
namespace {

// Builds one synthetic gaze recording twice over, as samples that become file text and as points
// for the quality library, then compares what the tool reads back from the text with what the
// library computes from the points. A second test runs the command-line entry on real files in a
// temporary folder and checks exit codes, messages and output. The constant must agree with the
// 4'000'000 step of cameraTime below, because the two descriptions have to place a frame at the
// same moment.
constexpr double kPeriodSeconds = 0.004;

// Two fixations with a blink between them and five frames the camera dropped inside
// the second. Noise steps are multiples of 1/8, which the file's six decimals keep
// exactly.
struct Recording
{
    std::vector<OutputSample> samples;
    std::vector<quality::GazePoint> fixation1;
    std::vector<quality::GazePoint> fixation2;
    std::vector<quality::GazePoint> all;

    // Frames run from 500 to 969: 200 of the first fixation (500 to 699), 15 of the blink (700 to
    // 714), then 250 of the second with 815 to 819 left out. That makes 465 samples over a span of
    // 470 frames.
    Recording()
    {
        std::int64_t frame = 500;
        auto add = [&](double x, double y, bool pupil, std::vector<quality::GazePoint>* into) {
            OutputSample s;
            s.cameraFrameId = frame;
            s.cameraTime = (frame - 500) * 4'000'000;
            // Taken before the push, so it counts 0, 1, 2 without a gap. The dropped frames show
            // up in the frame number and the time but not here.
            s.sequence = static_cast<std::int64_t>(samples.size());
            s.outX = x;
            s.outY = y;
            s.outPupil = pupil ? 20.0 : 0.0;
            s.outOpenRatio = pupil ? 90.0 : 0.0;
            s.outMode = 2;
            s.method = 1;
            samples.push_back(s);
            const quality::GazePoint p{static_cast<double>(frame - 500) * kPeriodSeconds, frame, x,
                                       y, pupil};
            all.push_back(p);
            if (into != nullptr) {
                into->push_back(p);
            }
            ++frame;
        };
        // The multipliers 3 and 5 share no factor with 8, so the indices still visit all eight
        // steps, in another order, and x and y do not move in step. For i = 1 the first fixation
        // gets x = 5.125 and y = 5.25.
        const double noise[] = {0.0, 0.125, -0.125, 0.25, -0.25, 0.125, 0.0, -0.125};
        for (int i = 0; i < 200; ++i) {
            add(5.0 + noise[i % 8], 5.0 + noise[(i * 3) % 8], true, &fixation1);
        }
        for (int i = 0; i < 15; ++i) {
            add(0.0, 0.0, false, nullptr); // a blink
        }
        for (int i = 0; i < 250; ++i) {
            if (i == 100) {
                // The jump comes before the sample is added: frame 814 at 1.256 s is followed by
                // 820 at 1.280 s, with no row in between.
                frame += 5; // dropped by the camera
            }
            add(-5.0 + noise[(i * 5) % 8], 3.0 + noise[(i + 2) % 8], true, &fixation2);
        }
    }

    // Needs at least one sample because of front(); the constructor sees to that.
    std::string text() const
    {
        std::string out(dataFileHeader(DataFileKind::Gaze));
        for (const OutputSample& s : samples) {
            appendGazeRow(out, s, samples.front());
        }
        return out;
    }
};

TEST(QualityTool, FiguresMatchTheLibraryOnTheSameSamples)
{
    const Recording recording;
    std::istringstream in(recording.text());
    std::string error;
    const auto rows = readGazeFile(in, error);
    ASSERT_TRUE(rows) << error;
    ASSERT_EQ(rows->size(), recording.samples.size());
    const FileFigures f = fileFigures(*rows, Calibration_Parameter{});

    const quality::StretchFigures whole = quality::stretchFigures(recording.all);
    EXPECT_EQ(f.whole.frames, whole.frames);
    // 969 - 500 + 1 = 470: the five dropped frames count although they have no row, while the 450
    // valid samples are 200 + 250 without the blink.
    EXPECT_EQ(f.whole.frames, 200 + 15 + 250 + 5);
    EXPECT_EQ(f.whole.validSamples, 450);
    EXPECT_DOUBLE_EQ(f.whole.dataLoss, whole.dataLoss);
    EXPECT_NEAR(f.whole.effectiveRate, whole.effectiveRate, 1e-9);

    // The fixations go in by two calls, not as one joined vector, so the accumulator can tell
    // where one ends; x moves from about 5 to about -5 across that boundary.
    quality::FigureAccumulator pool;
    pool.add(recording.fixation1);
    pool.add(recording.fixation2);
    const quality::Precision expected = pool.result().precision;
    EXPECT_EQ(f.fixations, 2) << "the blink splits the two; the dropped frames do not";
    EXPECT_EQ(f.fixationFigures.precision.samples, 450);
    EXPECT_EQ(f.fixationFigures.precision.pairs, expected.pairs);
    EXPECT_DOUBLE_EQ(f.fixationFigures.precision.rmsS2S, expected.rmsS2S);
    EXPECT_DOUBLE_EQ(f.fixationFigures.precision.std, expected.std);
    EXPECT_DOUBLE_EQ(f.fixationFigures.precision.bcea, expected.bcea);
    EXPECT_GT(expected.rmsS2S, 0.1) << "the fixture has noise to measure";
    EXPECT_EQ(f.unit, "deg (object)");
}

// Owns a folder for as long as the object lives. The process id keeps test processes running side
// by side apart, but two objects in one process would share the folder, and the first to go would
// delete it for both.
struct TempFolder
{
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("ocu_quality_tool_" + std::to_string(::getpid()));
    TempFolder() { std::filesystem::create_directories(path); }
    ~TempFolder() { std::filesystem::remove_all(path); }
    std::string write(const std::string& name, const std::string& text) const
    {
        // The temporary stream is destroyed at the end of this statement, so the text is flushed
        // and the file closed before its path is handed out.
        std::ofstream(path / name, std::ios::binary) << text;
        return (path / name).string();
    }
};

TEST(QualityTool, TableJsonAndBadInputsNamedWithStatusTwo)
{
    const TempFolder folder;
    const std::string good = folder.write("120000.csv", Recording().text());
    const std::string dev =
        folder.write("120000dev.csv", std::string(dataFileHeader(DataFileKind::Development)));
    std::string broken = std::string(dataFileHeader(DataFileKind::Gaze)) +
                         "0.000000,1.000000,2.000000,20.000000,90.000000,1,2,0,0\n"
                         "0.004000,1.000000,x,20.000000,90.000000,1,2,1,1\n";
    const std::string bad = folder.write("bad.csv", broken);
    const std::string missing = (folder.path / "absent.csv").string();

    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(run({good}, out, err), 0);
    EXPECT_TRUE(err.str().empty());
    EXPECT_NE(out.str().find("rms_s2s"), std::string::npos) << out.str();
    EXPECT_NE(out.str().find(good), std::string::npos);

    out.str("");
    // The good file stands between bad ones: its figures must still be printed although the status
    // is 2, which shows that a bad input does not end the run.
    EXPECT_EQ(run({"--json", dev, good, bad, missing}, out, err), 2);
    const std::string messages = err.str();
    EXPECT_NE(messages.find(dev + ": not a gaze data file"), std::string::npos) << messages;
    EXPECT_NE(messages.find(bad + ": line 3: field 3 is not a number"), std::string::npos)
        << messages;
    EXPECT_NE(messages.find(missing + ": cannot be opened"), std::string::npos) << messages;
    const std::string json = out.str();
    EXPECT_EQ(json.find(dev), std::string::npos) << "bad files get no figures";
    EXPECT_NE(json.find("\"fixations\": 2"), std::string::npos) << json;
    EXPECT_NE(json.find("\"frames\": 470"), std::string::npos) << json;

    err.str("");
    EXPECT_EQ(run({}, out, err), 2);
    EXPECT_NE(err.str().find("no file given"), std::string::npos);
    // A negative duration is refused even though the file given with it is good.
    EXPECT_EQ(run({"--fixation-duration", "-1", good}, out, err), 2);
}

} // namespace
} // namespace ocu::qualitytool
