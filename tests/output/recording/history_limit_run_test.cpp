// SPDX-License-Identifier: GPL-3.0-or-later
// A long run under the history's memory limit, at test size: the history stays within its
// limit while the recorder writes, the files hold every row in order byte for byte, and a
// file switched on after rows were released says how many it misses.
#include "tests/output/recording/recording_fixture.h"

#include "platform/kernel/recording_message_sink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

namespace ocu {
namespace {

namespace fs = std::filesystem;
using testing::readFile;

constexpr std::int64_t kFrequency = 1'000'000'000;
constexpr std::int64_t S = SampleHistory::kSegmentSize;

// The recorder tests' sample with a steady output: the run description notes every change
// of method or unit, which the shared sample makes at each frame.
OutputSample runSample(std::int64_t i, bool saveDev = true)
{
    OutputSample s = testing::sampleAt(i, saveDev);
    s.method = 1;
    s.outMode = 1;
    return s;
}

class HistoryLimitRunTest : public testing::TempFolderTest
{
protected:
    fs::path file(const char* suffix) const
    {
        return base / "Ocumet" / "DATA" / "20250303" / (std::string("140509") + suffix);
    }
    // The file text that whole samples 0 .. count - 1 give.
    static std::string oracleText(std::int64_t count, bool development)
    {
        std::ostringstream out;
        const testing::SampleSource source{count, [](std::int64_t i) { return runSample(i); }};
        if (development) {
            testing::writeDevelopmentData(out, source, kFrequency);
        } else {
            testing::writeGazeData(out, source);
        }
        return out.str();
    }

    static constexpr std::int64_t kLimitSegments = 4;
    SampleHistory history{256};
    testing::RecordingMessageSink messages;
    DateTimeTexts when{"20250303", "140509"};
};

// 24 segments (98304 samples, over three minutes at 500 Hz) through a four-segment history:
// the recorder's rounds between chunks let the oldest segments go as their rows reach the
// disk.
TEST_F(HistoryLimitRunTest, StaysWithinTheLimitAndWritesEveryRowInOrder)
{
    history.setMemoryLimit(kLimitSegments *
                           static_cast<std::int64_t>(SampleHistory::kSegmentBytes));
    history.setReleaseGrace(std::chrono::milliseconds{0});
    DataRecorder recorder(history, kFrequency, messages, base, when);
    const std::int64_t total = 24 * S;
    std::int64_t maxHeld = 0;
    for (std::int64_t i = 0; i < total; ++i) {
        ASSERT_TRUE(history.append(runSample(i)));
        maxHeld = std::max(maxHeld, history.heldBytes());
        if (i % 1500 == 1499) {
            recorder.writePending();
        }
    }
    EXPECT_LE(maxHeld, kLimitSegments * static_cast<std::int64_t>(SampleHistory::kSegmentBytes));
    EXPECT_GE(history.oldest(), total - kLimitSegments * S);

    Output_Parameter saving;
    saving.IsSaveDev = true;
    const RecordingReport report = recorder.finish(saving);
    EXPECT_TRUE(report.complete()) << incompleteFilesText(report);
    // Byte for byte what whole samples give: no value lost to the packing or the release.
    EXPECT_EQ(readFile(file(".csv")), oracleText(total, false));
    EXPECT_EQ(readFile(file("dev.csv")), oracleText(total, true));
}

// The development file's switch comes on only after the limit has released rows it never
// asked for: the file starts at the oldest row still held and the report counts the rest.
TEST_F(HistoryLimitRunTest, FileSwitchedOnAfterAReleaseReportsTheRowsItMisses)
{
    history.setMemoryLimit(kLimitSegments *
                           static_cast<std::int64_t>(SampleHistory::kSegmentBytes));
    history.setReleaseGrace(std::chrono::milliseconds{0});
    DataRecorder recorder(history, kFrequency, messages, base, when);
    const std::int64_t switchedOn = 12 * S + 100;
    const std::int64_t total = 16 * S;
    std::int64_t oldestAtSwitch = 0;
    for (std::int64_t i = 0; i < total; ++i) {
        ASSERT_TRUE(history.append(runSample(i, i >= switchedOn)));
        if (i % 1500 == 1499) {
            if (i >= switchedOn && oldestAtSwitch == 0) {
                oldestAtSwitch = history.oldest(); // the round that opens the file
            }
            recorder.writePending();
        }
    }
    ASSERT_GT(oldestAtSwitch, 0);

    Output_Parameter saving;
    saving.IsSaveDev = true;
    const RecordingReport report = recorder.finish(saving);
    EXPECT_EQ(readFile(file(".csv")), oracleText(total, false)) << "the gaze file is whole";
    ASSERT_EQ(report.incomplete.size(), 1u);
    EXPECT_NE(
        report.incomplete[0].find("dev.csv: " + std::to_string(oldestAtSwitch) + " rows missing"),
        std::string::npos)
        << report.incomplete[0];
    // The rows it has are the held ones, in order, on the run's first sample's origin.
    const std::string dev = readFile(file("dev.csv"));
    const std::string whole = oracleText(total, true);
    const std::string header = whole.substr(0, whole.find('\n') + 1);
    std::string expected = header;
    for (std::int64_t i = oldestAtSwitch; i < total; ++i) {
        std::string row;
        appendDevelopmentRow(row, runSample(i), runSample(0), kFrequency);
        expected += row;
    }
    EXPECT_EQ(dev, expected);
}

} // namespace
} // namespace ocu
