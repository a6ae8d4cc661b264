// SPDX-License-Identifier: GPL-3.0-or-later
// The continuous recorder: the files of a normal run byte for byte, which files exist,
// the unusable folder, write failures, the full history, and a run that is abandoned.
#include "tests/output/recording/recording_fixture.h"

#include "output/recording/data_recovery.h"
#include "platform/kernel/recording_message_sink.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <sys/stat.h>

namespace ocu {
namespace {

namespace fs = std::filesystem;
using testing::eventually;
using testing::readFile;
using testing::sampleAt;

constexpr std::int64_t kFrequency = 1'000'000'000;

class DataRecorderTest : public testing::TempFolderTest
{
protected:
    std::unique_ptr<DataRecorder> makeRecorder(DataRecorderOptions options = {})
    {
        return std::make_unique<DataRecorder>(history, kFrequency, messages, base, when, options);
    }
    fs::path folder() const { return base / "Ocumet" / "DATA" / "20250303"; }
    fs::path file(const char* suffix) const { return folder() / (std::string("140509") + suffix); }

    // The capture thread's part: appends, and hands what the history refuses to the
    // recorder.
    void append(DataRecorder& recorder, std::int64_t from, std::int64_t to, bool saveDev = true)
    {
        for (std::int64_t i = from; i < to; ++i) {
            const OutputSample s = sampleAt(i, saveDev);
            if (!history.append(s)) {
                recorder.spill(s);
            }
        }
    }

    std::vector<std::string> boxTexts() const
    {
        std::vector<std::string> texts;
        for (const auto& shown : messages.shown()) {
            EXPECT_EQ(shown.title, "Data Recording");
            texts.push_back(shown.text);
        }
        return texts;
    }

    SampleHistory history{4}; // 16384 samples
    testing::RecordingMessageSink messages;
    const DateTimeTexts when{"20250303", "140509"};
};

// The rows arrive while the recorder thread writes (so its rounds cut the history and
// the logs at arbitrary places); the final files must still be exactly what the
// whole-file writers make of the same history and logs.
TEST_F(DataRecorderTest, NormalRunLeavesTheWholeFileWritersBytes)
{
    DataRecorderOptions options;
    options.writeInterval = std::chrono::milliseconds(2);
    auto recorder = makeRecorder(options);
    ASSERT_TRUE(recorder->start());

    std::deque<UdpIntEvent> ints;
    std::deque<UdpStringEvent> strings;
    std::deque<CalibrationEvent> calibrations;
    std::thread network([&] {
        for (int i = 0; i < 60; ++i) {
            ints.push_back(testing::intEvent(i));
            recorder->udpIntEvent(ints.back());
            strings.push_back(testing::stringEvent(i));
            recorder->udpStringEvent(strings.back());
            if (i % 3 == 0) {
                calibrations.push_back(testing::calibrationEvent(i));
                recorder->calibrationEvent(calibrations.back());
            }
            std::this_thread::sleep_for(std::chrono::microseconds(700)); // event pace
        }
    });
    for (std::int64_t i = 0; i < 6000; i += 150) {
        append(*recorder, i, i + 150);
        std::this_thread::sleep_for(std::chrono::microseconds(300)); // frame pace
    }
    network.join();

    // Written during the run, under the ".part" names only.
    ASSERT_TRUE(eventually([&] {
        return readFile(recorder->partPath(DataFileKind::Gaze)).size() ==
               testing::gazeText(history).size();
    }));
    EXPECT_FALSE(fs::exists(file(".csv")));
    EXPECT_TRUE(fs::exists(file("ui.csv.part")));

    Output_Parameter saving;
    saving.IsSave = true;
    saving.IsSaveDev = true;
    const RecordingReport report = recorder->finish(saving);
    EXPECT_TRUE(report.complete()) << incompleteFilesText(report);
    EXPECT_EQ(report.written.size(), 6u);
    EXPECT_EQ(report.written.back(), file("info.json"));
    EXPECT_EQ(namesIn(folder()),
              (std::vector<std::string>{"140509.csv", "140509cal.csv", "140509dev.csv",
                                        "140509info.json", "140509ui.csv", "140509us.csv"}));
    // The description is complete and names the files the shutdown left.
    std::string error;
    const auto info = readRunDescription(file("info.json"), error);
    ASSERT_TRUE(info) << error;
    EXPECT_EQ(info->state, "complete");
    EXPECT_FALSE(info->ended.empty());
    EXPECT_EQ(info->frames, 6000);
    EXPECT_EQ(info->files, (std::vector<std::string>{"140509.csv", "140509dev.csv", "140509ui.csv",
                                                     "140509us.csv", "140509cal.csv"}));

    EXPECT_EQ(readFile(file(".csv")), testing::gazeText(history));
    EXPECT_EQ(readFile(file("dev.csv")), testing::developmentText(history, kFrequency));
    std::ostringstream ui, us, cal;
    testing::writeUdpIntEvents(ui, ints);
    testing::writeUdpStringEvents(us, strings);
    testing::writeCalibrationEvents(cal, calibrations);
    EXPECT_EQ(readFile(file("ui.csv")), ui.str());
    EXPECT_EQ(readFile(file("us.csv")), us.str());
    EXPECT_EQ(readFile(file("cal.csv")), cal.str());
    EXPECT_TRUE(messages.shown().empty());
}

// A round whose last row fills a whole piece must still move the file past that row: the
// next round once wrote it a second time.
TEST_F(DataRecorderTest, ARoundEndingOnAFullPieceWritesItsLastRowOnce)
{
    // The development rows' lengths, from the oracle, give the row that fills a piece.
    SampleHistory whole{4};
    for (std::int64_t i = 0; i < 3000; ++i) {
        whole.append(sampleAt(i, true));
    }
    const std::string text = testing::developmentText(whole, kFrequency);
    std::size_t at = text.find('\n') + 1; // the header is written on its own
    const std::size_t headerBytes = at;
    std::int64_t filling = 0;
    while (at - headerBytes < kRecorderChunkBytes) {
        at = text.find('\n', at) + 1;
        ++filling;
    }
    ASSERT_LT(filling, 3000);

    // The first round finds exactly the rows up to the filling one.
    for (std::int64_t i = 0; i < filling; ++i) {
        history.append(sampleAt(i, true));
    }
    auto recorder = makeRecorder();
    ASSERT_TRUE(recorder->start());
    ASSERT_TRUE(eventually(
        [&] { return readFile(recorder->partPath(DataFileKind::Development)).size() == at; }));
    append(*recorder, filling, 3000);
    Output_Parameter saving;
    saving.IsSave = true;
    saving.IsSaveDev = true;
    const RecordingReport report = recorder->finish(saving);
    EXPECT_TRUE(report.complete()) << incompleteFilesText(report);
    EXPECT_EQ(readFile(file("dev.csv")), text);
    EXPECT_EQ(readFile(file(".csv")), testing::gazeText(whole));
}

// Which files a run leaves: the two switches in force at shutdown, and each log that
// received an event; a run without frames still has its header.
TEST_F(DataRecorderTest, FilesFollowTheSwitchesAtShutdownAndTheLogs)
{
    struct Case
    {
        bool saveDuringRun;
        bool save;
        bool saveDev;
        bool events;
        std::int64_t samples;
        std::vector<std::string> files;
        const char* why;
    };
    const Case cases[] = {
        {true, true, false, false, 50, {"140509.csv"}, "the defaults without traffic"},
        {true, false, false, false, 50, {}, "saving switched off before shutdown"},
        {false,
         true,
         true,
         false,
         50,
         {"140509.csv", "140509dev.csv"},
         "switched on at the end: the whole history still goes in"},
        {true,
         false,
         false,
         true,
         50,
         {"140509cal.csv", "140509ui.csv", "140509us.csv"},
         "event files alone"},
        {true, true, false, false, 0, {"140509.csv"}, "no frame at all: the header alone"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        fs::remove_all(base / "Ocumet");
        SampleHistory fresh(1);
        auto recorder = std::make_unique<DataRecorder>(fresh, kFrequency, messages, base, when);
        for (std::int64_t i = 0; i < c.samples; ++i) {
            OutputSample s = sampleAt(i);
            s.output.IsSave = c.saveDuringRun;
            s.output.IsSaveDev = false;
            fresh.append(s);
        }
        if (c.events) {
            recorder->udpIntEvent(testing::intEvent(1));
            recorder->udpStringEvent(testing::stringEvent(2));
            recorder->calibrationEvent(testing::calibrationEvent(3));
        }
        recorder->writePending();
        Output_Parameter saving;
        saving.IsSave = c.save;
        saving.IsSaveDev = c.saveDev;
        const RecordingReport report = recorder->finish(saving);
        EXPECT_TRUE(report.complete()) << incompleteFilesText(report);
        std::vector<std::string> names = c.files;
        names.push_back("140509info.json");
        std::sort(names.begin(), names.end());
        EXPECT_EQ(namesIn(folder()), names);
        std::string error;
        const auto info = readRunDescription(file("info.json"), error);
        ASSERT_TRUE(info) << error;
        std::vector<std::string> listed = info->files;
        std::sort(listed.begin(), listed.end());
        EXPECT_EQ(listed, c.files);
        EXPECT_EQ(info->frames, c.samples);
        if (c.save) {
            EXPECT_EQ(readFile(file(".csv")), testing::gazeText(fresh));
        }
    }
    EXPECT_TRUE(messages.shown().empty());
}

// A write error (a full disk) is told once; the rows stay in memory and the shutdown's
// second try completes the file when the disk has room again.
TEST_F(DataRecorderTest, WriteFailureIsToldOnceAndTheShutdownTriesAgain)
{
    testing::FailingIo io;
    DataRecorderOptions options;
    options.io = &io;
    auto recorder = makeRecorder(options);
    ASSERT_TRUE(recorder->start());
    append(*recorder, 0, 500);
    ASSERT_TRUE(eventually([&] {
        return readFile(recorder->partPath(DataFileKind::Development)).size() ==
               testing::developmentText(history, kFrequency).size();
    }));

    // Full in the middle of a buffer: a short write, then refusals.
    io.budget = 1000;
    append(*recorder, 500, 3000);
    recorder->udpIntEvent(testing::intEvent(1));
    ASSERT_TRUE(eventually([&] { return messages.shown().size() == 1; }));
    append(*recorder, 3000, 4000);
    // Lets time pass on purpose: write rounds that fail again must not tell again, and
    // a second box could come at any later round.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto texts = boxTexts();
    ASSERT_EQ(texts.size(), 1u) << "a failure is told once";
    EXPECT_NE(texts[0].find("No space left on device"), std::string::npos) << texts[0];
    EXPECT_NE(texts[0].find("keeps running"), std::string::npos) << texts[0];

    io.budget = -1; // room again
    Output_Parameter saving;
    saving.IsSaveDev = true;
    const RecordingReport report = recorder->finish(saving);
    EXPECT_TRUE(report.complete()) << incompleteFilesText(report);
    EXPECT_EQ(readFile(file(".csv")), testing::gazeText(history));
    EXPECT_EQ(readFile(file("dev.csv")), testing::developmentText(history, kFrequency));
    std::ostringstream ui;
    testing::writeUdpIntEvents(ui, {testing::intEvent(1)});
    EXPECT_EQ(readFile(file("ui.csv")), ui.str());
}

// A file the disk never takes whole keeps its ".part" name, cut back to its last complete
// row, and the report names it; the recovery later turns it into a readable file.
TEST_F(DataRecorderTest, FileCutShortKeepsItsPartName)
{
    testing::FailingIo io;
    DataRecorderOptions options;
    options.io = &io;
    auto recorder = makeRecorder(options);
    ASSERT_TRUE(recorder->start());
    io.budget = 30'000; // a few hundred rows fit
    append(*recorder, 0, 3000, false);

    Output_Parameter saving;
    const RecordingReport report = recorder->finish(saving);
    ASSERT_FALSE(report.complete());
    EXPECT_NE(report.incomplete[0].find("140509.csv.part"), std::string::npos)
        << report.incomplete[0];
    EXPECT_FALSE(fs::exists(file(".csv")));
    const std::string part = readFile(file(".csv.part"));
    ASSERT_FALSE(part.empty());
    EXPECT_EQ(part.back(), '\n');
    EXPECT_EQ(testing::gazeText(history).rfind(part, 0), 0u) << "the rows written are the first";
    EXPECT_EQ(boxTexts().size(), 1u);

    std::string error;
    const fs::path recovered = recoverDataFile(file(".csv.part"), error);
    EXPECT_EQ(recovered, file("_recovered.csv")) << error;
    EXPECT_EQ(readFile(recovered), part);
}

// The folder is tested at start: a store that is missing, a regular file, or a disk that
// takes no byte is told at once; the run goes on and the files are written once the
// folder works.
TEST_F(DataRecorderTest, UnusableFolderIsToldAtStartAndUsedOnceItWorks)
{
    struct Case
    {
        const char* store;
        bool regularFile;
        bool diskRefuses;
        const char* reason;
        const char* why;
    };
    const Case cases[] = {
        {"missing", false, false, "does not exist", "the store is not there"},
        {"plain", true, false, "is not a folder", "the store is a regular file"},
        {"store", false, true, "cannot write", "the disk refuses every byte"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        messages.clear();
        const fs::path store = base / c.store;
        fs::remove_all(store);
        if (c.regularFile) {
            std::ofstream(store) << "x";
        } else if (c.diskRefuses) {
            fs::create_directories(store);
        }
        testing::FailingIo io;
        io.failing = c.diskRefuses;
        DataRecorderOptions options;
        options.io = &io;
        options.folderRetry = std::chrono::milliseconds(20);
        SampleHistory fresh(1);
        DataRecorder recorder(fresh, kFrequency, messages, store, when, options);
        EXPECT_FALSE(recorder.start());
        ASSERT_TRUE(eventually([&] { return messages.shown().size() == 1; }));
        EXPECT_NE(messages.shown()[0].text.find(c.reason), std::string::npos)
            << messages.shown()[0].text;

        for (std::int64_t i = 0; i < 100; ++i) {
            fresh.append(sampleAt(i, false));
        }
        // The operator mends the store while the tracker runs.
        fs::remove_all(store);
        fs::create_directories(store);
        io.failing = false;
        const fs::path part = store / "Ocumet" / "DATA" / "20250303" / "140509.csv.part";
        ASSERT_TRUE(eventually([&] { return fs::exists(part); }));
        const RecordingReport report = recorder.finish(Output_Parameter{});
        EXPECT_TRUE(report.complete()) << incompleteFilesText(report);
        EXPECT_EQ(readFile(store / "Ocumet" / "DATA" / "20250303" / "140509.csv"),
                  testing::gazeText(fresh));
        EXPECT_EQ(messages.shown().size(), 1u);
    }
}

TEST_F(DataRecorderTest, FolderThatNeverWorksMakesTheReportIncomplete)
{
    SampleHistory fresh(1);
    DataRecorder recorder(fresh, kFrequency, messages, base / "missing", when);
    EXPECT_FALSE(recorder.start());
    fresh.append(sampleAt(0));
    recorder.udpIntEvent(testing::intEvent(1));
    Output_Parameter saving;
    const RecordingReport report = recorder.finish(saving);
    // The gaze file and the event file; the development file is off.
    ASSERT_EQ(report.incomplete.size(), 2u) << incompleteFilesText(report);
    EXPECT_NE(incompleteFilesText(report).find("140509ui.csv"), std::string::npos);
    EXPECT_FALSE(fs::exists(base / "missing"));
}

// Events that cannot be written are kept up to a bound; beyond it they are lost to the
// file, and the report says so instead of calling the file complete.
TEST_F(DataRecorderTest, EventsBeyondThePendingBoundAreCountedMissing)
{
    DataRecorderOptions options;
    options.maxPendingEvents = 3;
    const fs::path store = base / "later";
    SampleHistory fresh(1);
    DataRecorder recorder(fresh, kFrequency, messages, store, when, options);
    EXPECT_FALSE(recorder.start());
    for (int i = 0; i < 5; ++i) {
        recorder.udpIntEvent(testing::intEvent(i));
    }
    fs::create_directories(store);
    Output_Parameter saving;
    saving.IsSave = false;
    const RecordingReport report = recorder.finish(saving);
    ASSERT_EQ(report.incomplete.size(), 1u);
    EXPECT_NE(report.incomplete[0].find("2 rows missing"), std::string::npos)
        << report.incomplete[0];
    std::ostringstream expected;
    testing::writeUdpIntEvents(expected,
                               {testing::intEvent(0), testing::intEvent(1), testing::intEvent(2)});
    EXPECT_EQ(readFile(store / "Ocumet" / "DATA" / "20250303" / "140509ui.csv"), expected.str());
}

// Once the history is full the views stop, but the files go on: every sample reaches
// them through the spill ring, and the operator is told once.
TEST_F(DataRecorderTest, FullHistoryIsToldOnceAndTheFilesKeepTheRows)
{
    SampleHistory small(1); // 4096 samples
    DataRecorderOptions options;
    options.writeInterval = std::chrono::milliseconds(2);
    DataRecorder recorder(small, kFrequency, messages, base, when, options);
    ASSERT_TRUE(recorder.start());
    std::int64_t next = 0;
    for (; next < 6000; next += 100) {
        for (std::int64_t i = next; i < next + 100; ++i) {
            const OutputSample s = sampleAt(i, false);
            if (!small.append(s)) {
                recorder.spill(s);
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1)); // frame pace
    }
    ASSERT_EQ(small.size(), 4096);
    const RecordingReport report = recorder.finish(Output_Parameter{});
    EXPECT_TRUE(report.complete()) << incompleteFilesText(report);

    SampleHistory whole(2);
    for (std::int64_t i = 0; i < 6000; ++i) {
        whole.append(sampleAt(i, false));
    }
    EXPECT_EQ(readFile(file(".csv")), testing::gazeText(whole));
    const auto texts = boxTexts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_NE(texts[0].find("stopped growing after 4096 samples"), std::string::npos) << texts[0];
}

// The description exists from the start and follows the run: the first frame's stamps,
// each change of method, unit or calibration level, dropped camera frames, and what
// other code adds (figures, values, files) while the run goes on.
TEST_F(DataRecorderTest, DescriptionFollowsTheRun)
{
    auto recorder = makeRecorder();
    RunCamera camera;
    camera.model = "Model X";
    camera.serial = "S-1";
    camera.width = 320;
    camera.frameRate = 250.0;
    recorder->describeRun(camera, {2.5, 0.75, 0.25});
    ASSERT_TRUE(recorder->start());
    std::string error;
    auto info = readRunDescription(file("info.json"), error);
    ASSERT_TRUE(info) << error;
    EXPECT_EQ(info->state, "recording");
    EXPECT_EQ(info->camera.model, "Model X");
    EXPECT_EQ(info->camera.frameRate, 250.0);
    EXPECT_EQ(info->fixation.rangeAngle, 0.75);
    EXPECT_FALSE(info->started.empty());
    EXPECT_FALSE(info->firstFrameCameraTime);

    // Frames 100..104, three lost, 108..; pixels until sequence 6, camera angles after
    // the eyeball model came (level 1), and method 0 from sequence 9.
    for (std::int64_t i = 0; i < 12; ++i) {
        OutputSample s = sampleAt(i);
        s.cameraFrameId = 100 + i + (i >= 5 ? 3 : 0);
        s.cameraTime = 5'000'000'000 + i * 4'000'000;
        s.method = i < 9 ? 1 : 0;
        s.outMode = i < 7 ? 0 : 1;
        s.pr.mode_enabled = i < 7 ? 0 : 1;
        s.pc.mode_enabled = 1;
        history.append(s);
    }
    RunFigures figures;
    figures.kind = "validation";
    figures.time = 0.02;
    figures.unit = "deg";
    figures.type = "5 targets";
    figures.targets = {{0.0, 0.0, 0.1, -0.2, 0.2236, 0.05}, {10.0, 0.0, 9.5, 0.0, 0.5, {}}};
    figures.averageError = 0.36;
    figures.maximalError = 0.5;
    figures.extra = {{"dataLoss", 0.01}};
    recorder->addRunFigures(figures);
    recorder->setRunValue("pupilScale", 0.02, "mm/px");
    recorder->setRunValue("pupilScale", 0.03, "mm/px");
    recorder->addRunFile("140509eye.mkv");
    recorder->writePending();

    info = readRunDescription(file("info.json"), error);
    ASSERT_TRUE(info) << error;
    EXPECT_EQ(info->firstFrameCameraTime, 5'000'000'000);
    EXPECT_EQ(info->firstFrameHostTicks, sampleAt(0).hostTicks);
    EXPECT_EQ(info->frames, 12);
    EXPECT_EQ(info->drops, 3);
    ASSERT_EQ(info->outputs.size(), 3u);
    const std::int64_t counters[] = {0, 7, 9};
    const std::int32_t methods[] = {1, 1, 0};
    const std::int32_t modes[] = {0, 1, 1};
    const std::int32_t levels[] = {0, 1, 1};
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(info->outputs[k].counter, counters[k]);
        EXPECT_DOUBLE_EQ(info->outputs[k].time, static_cast<double>(counters[k]) * 0.004);
        EXPECT_EQ(info->outputs[k].method, methods[k]);
        EXPECT_EQ(info->outputs[k].mode, modes[k]);
        EXPECT_EQ(info->outputs[k].calibrationLevel, levels[k]);
    }
    ASSERT_EQ(info->calibrations.size(), 1u);
    const RunFigures& back = info->calibrations[0];
    EXPECT_EQ(back.kind, "validation");
    EXPECT_EQ(back.type, "5 targets");
    ASSERT_EQ(back.targets.size(), 2u);
    EXPECT_EQ(back.targets[0].precision, 0.05);
    EXPECT_FALSE(back.targets[1].precision);
    EXPECT_EQ(back.targets[1].meanX, 9.5);
    EXPECT_EQ(back.maximalError, 0.5);
    EXPECT_EQ(back.extra, figures.extra);
    ASSERT_EQ(info->values.size(), 1u);
    EXPECT_EQ(info->values[0].value, 0.03);
    EXPECT_NE(std::find(info->files.begin(), info->files.end(), "140509eye.mkv"),
              info->files.end());
    // Written by rename: no temporary is left beside it.
    EXPECT_FALSE(fs::exists(file("info.json.tmp")));

    Output_Parameter saving;
    saving.IsSave = true;
    recorder->finish(saving);
    info = readRunDescription(file("info.json"), error);
    ASSERT_TRUE(info) << error;
    EXPECT_EQ(info->state, "complete");
    EXPECT_EQ(info->files, (std::vector<std::string>{"140509.csv", "140509eye.mkv"}));
}

// Text that is not a run description is refused with a reason, never half read.
TEST(RunDescriptionText, RefusesWhatIsNotADescription)
{
    const char* const texts[] = {
        "",
        "{\"format\": 1, \"started\": \"x\", \"camera\": {}",
        "time,x,y\n1,2,3\n",
        "{\"format\": 1, \"camera\": {}}",
        "{\"format\": 99, \"started\": \"x\", \"camera\": {}}",
        "{\"format\": 1, \"started\": \"x\", \"camera\": {}, \"fixation\": {\"duration\": "
        "\"long\"}}",
    };
    for (const char* text : texts) {
        std::string error;
        EXPECT_FALSE(parseRunDescription(text, error)) << text;
        EXPECT_FALSE(error.empty()) << text;
    }
    RunDescription d;
    d.started = "2026-01-02T03:04:05.006+01:00";
    d.camera.model = "M";
    d.outputs = {{3, 0.5, 2, 1, 4}};
    std::string error;
    const auto back = parseRunDescription(runDescriptionJson(d), error);
    ASSERT_TRUE(back) << error;
    EXPECT_EQ(back->started, d.started);
    EXPECT_EQ(back->outputs[0].calibrationLevel, 4);
    EXPECT_EQ(back->outputs[0].method, 2);
}

// A recorder destroyed without its finish is a crash as far as the disk is concerned:
// the ".part" files stay, with every row written up to then.
TEST_F(DataRecorderTest, AbandonedRunLeavesPartFilesTheRecoveryCompletes)
{
    {
        DataRecorder recorder(history, kFrequency, messages, base, when);
        ASSERT_TRUE(recorder.start());
        append(recorder, 0, 800);
        recorder.udpStringEvent(testing::stringEvent(1));
        ASSERT_TRUE(eventually([&] {
            return readFile(recorder.partPath(DataFileKind::Gaze)).size() ==
                       testing::gazeText(history).size() &&
                   readFile(recorder.partPath(DataFileKind::Development)).size() ==
                       testing::developmentText(history, kFrequency).size() &&
                   fs::exists(recorder.partPath(DataFileKind::UdpString));
        }));
    }
    EXPECT_EQ(namesIn(folder()),
              (std::vector<std::string>{"140509.csv.part", "140509dev.csv.part", "140509info.json",
                                        "140509us.csv.part"}));
    std::string error;
    const auto during = readRunDescription(file("info.json"), error);
    ASSERT_TRUE(during) << error;
    EXPECT_EQ(during->state, "recording");
    EXPECT_TRUE(during->ended.empty());
    const RecoveryReport recovered = recoverDataFiles(base);
    EXPECT_TRUE(recovered.failures.empty());
    EXPECT_EQ(namesIn(folder()),
              (std::vector<std::string>{"140509_recovered.csv", "140509dev_recovered.csv",
                                        "140509info.json", "140509us_recovered.csv"}));
    // The description says the run was recovered and names the files as they are now.
    const auto after = readRunDescription(file("info.json"), error);
    ASSERT_TRUE(after) << error;
    EXPECT_EQ(after->state, "recovered");
    std::vector<std::string> listed = after->files;
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::string>{"140509_recovered.csv", "140509dev_recovered.csv",
                                                "140509us_recovered.csv"}));
    EXPECT_EQ(readFile(file("_recovered.csv")), testing::gazeText(history));
    EXPECT_EQ(readFile(file("dev_recovered.csv")), testing::developmentText(history, kFrequency));
}

} // namespace
} // namespace ocu
