// SPDX-License-Identifier: GPL-3.0-or-later
// ocumetra-export on small hand-made runs: the physio rows against the gaze rows, lost
// frames, events and sidecars, the split at a unit change, adding to a dataset, recovered
// runs, and the refusals that leave the output folder as it was.
#include "apps/export/export_tool.h"

#include "output/recording/run_description.h"
#include "tests/support/loopback_and_files.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;

namespace ocu::exporter {
namespace {

using ocu::testing::readFile;

// Pieces between separators keep their place even when empty, but a trailing separator adds no
// last piece: "a\nb\n" gives two rows, not three. The row counts in the tests rely on this. By the
// same rule a line ending in an empty field comes back one field short.
std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> out;
    std::string item;
    std::istringstream in(text);
    while (std::getline(in, item, separator)) {
        out.push_back(item);
    }
    return out;
}

// Returns the unpacked text of a gzip file. A file that cannot be opened is recorded as a test
// failure and gives an empty text, so the caller goes on to its own checks.
std::string gunzip(const fs::path& path)
{
    gzFile file = ::gzopen(path.c_str(), "rb");
    if (file == nullptr) {
        ADD_FAILURE() << "cannot open " << path;
        return {};
    }
    std::string text;
    char buffer[4096];
    int n = 0;
    // gzread returns 0 at the end and a negative number on an error, and both end the loop. A
    // damaged file therefore shows up as short text in the caller's comparison.
    while ((n = ::gzread(file, buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::gzclose(file);
    return text;
}

// Parses without exceptions: text that is not JSON comes back as a discarded value, which a test
// can check with is_discarded().
nlohmann::json readJson(const fs::path& path)
{
    return nlohmann::json::parse(readFile(path), nullptr, false);
}

// Every file below `folder` with its bytes.
std::map<std::string, std::string> snapshot(const fs::path& folder)
{
    std::map<std::string, std::string> files;
    std::error_code ec;
    // With the error code a folder that does not exist gives the end iterator at once, hence an
    // empty map instead of an exception.
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // Folders get an entry too, so a comparison of two snapshots also notices an empty folder
        // that appeared or went away.
        files[fs::relative(it->path(), folder).string()] =
            it->is_regular_file() ? readFile(it->path()) : "<folder>";
    }
    return files;
}

// The order of the names must match the format string in gazeText(). The tests also use this line
// alone, or with hand-written rows, for broken files.
const char* const kGazeHeader = "time,x,y,pupil,openratio,method,mode,Frame,Counter\n";
// 28 names, and the rows of devText() need as many fields. The four pc_ names occur twice, so a
// name alone does not identify a column here. The text must end in its newline, because the pupil
// size test inserts further names just before it.
const char* const kDevHeader =
    "time,cpu_time,PupilCenterX,PupilCenterY,PupilRadius,ReflectionCenterX,"
    "ReflectionCenterY,ReflectionWidth,ReflectionHeight,a,b,c,d,e,"
    "pc_cax,pc_cay,pc_oax,pc_oay,pr_cax,pr_cay,pr_oax,pr_oay,"
    "pc_cax,pc_cay,pc_oax,pc_oay,Frame,Counter\n";

// One camera frame as both text builders see it. A frame without pupil has 0 in both pupil and
// rawRadius.
struct Sample
{
    double time;
    double x, y, pupil;
    // 0 is expected to come out in pixels with the "custom" coordinate system, 1 in degrees as
    // "eye-in-head".
    int mode;
    // The camera's frame number, which may skip; a skip is what the export must recognise as lost
    // frames.
    long long frame;
    double rawRadius; // the development file's PupilRadius
};

// Builds the gaze file. The Counter column is the index in the vector, so it runs on without a gap
// where Frame jumps: in steadyRun() sample 5 has Frame 7 and Counter 5.
std::string gazeText(const std::vector<Sample>& samples)
{
    std::string text = kGazeHeader;
    char line[256];
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const Sample& s = samples[i];
        std::snprintf(line, sizeof line, "%.6f,%.6f,%.6f,%.6f,100.000000,1,%d,%lld,%zu\n", s.time,
                      s.x, s.y, s.pupil, s.mode, s.frame, i);
        text += line;
    }
    return text;
}

// Builds the development file for the same samples. Time, Frame and Counter are those gazeText()
// writes, so row n describes the same frame in both files.
std::string devText(const std::vector<Sample>& samples)
{
    std::string text = kDevHeader;
    char line[512];
    for (std::size_t i = 0; i < samples.size(); ++i) {
        std::snprintf(line, sizeof line,
                      "%.6f,0,1,2,%.6f,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,%lld,%zu\n",
                      samples[i].time, samples[i].rawRadius, samples[i].frame, i);
        text += line;
    }
    return text;
}

// Gives each test a folder of its own with a place for input runs and one for the dataset. A test
// writes its input with write() and writeInfo(), calls run(), and then reads the files below out
// and the two captured texts.
class ExportTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The test name and the process id keep tests that run at the same time out of each
        // other's folders.
        base = fs::temp_directory_path() /
               ("ocu_export_" +
                std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" +
                std::to_string(::getpid()));
        // A failed test leaves its folder behind, so one with the same name may already exist.
        fs::remove_all(base);
        runs = base / "DATA" / "20260301";
        fs::create_directories(runs);
        // Only the path is set. The export must be able to create the dataset folder itself; tests
        // about an existing dataset create it first.
        out = base / "bids";
    }
    void TearDown() override
    {
        // After a failure the files stay for inspection.
        if (!HasFailure()) {
            fs::remove_all(base);
        }
    }

    // Binary mode and a std::string keep line ends and zero bytes as given. The temporary stream
    // closes at the end of the statement, so the file is complete when this returns.
    void write(const std::string& name, const std::string& text)
    {
        std::ofstream(runs / name, std::ios::binary) << text;
    }

    // A run of 200 Hz: a steady fixation, a jump and a second steady stretch; frames 5
    // and 6 never arrived, and sample 9 has no pupil.
    std::vector<Sample> steadyRun(int modeFrom = 0, std::size_t switchAt = 1000) const
    {
        std::vector<Sample> s;
        long long frame = 0;
        for (std::size_t i = 0; i < 300; ++i) {
            // Sample 4 is frame 4 at 0.020 s; sample 5 becomes frame 7 at 0.035 s.
            if (i == 5) {
                frame += 2;
            }
            // The first stretch wobbles between 100.00 and 100.02, so it is steady but not
            // constant. Sample 150 starts the second stretch at 140.
            const double x = i < 150 ? 100.0 + 0.01 * static_cast<double>(i % 3) : 140.0;
            // The default switchAt of 1000 lies beyond the 300 samples, so the mode stays the
            // same. steadyRun(0, 200) gives mode 0 up to sample 199 and mode 1 from sample 200.
            const int mode = i >= switchAt ? 1 - modeFrom : modeFrom;
            // In mode 1 x is a tenth, so the jump goes from about 10 to 14; y stays the same in
            // both modes. The third in y has no exact decimal form and is written as 50.333333.
            s.push_back({static_cast<double>(frame) * 0.005, mode == 1 ? x / 10.0 : x,
                         50.0 + 1.0 / 3.0, i == 9 ? 0.0 : 21.5, mode, frame, i == 9 ? 0.0 : 21.5});
            ++frame;
        }
        return s;
    }

    // A complete run at 200 Hz, matching the 0.005 s step of steadyRun(). Tests that need
    // calibrations or other outputs change the returned copy before they pass it to writeInfo().
    RunDescription description(const std::string& time) const
    {
        RunDescription d;
        d.software = "ocumetra 0.1";
        d.state = "complete";
        d.started = "2026-03-01T10:15:00.000+01:00";
        d.camera.model = "Model X";
        d.camera.serial = "S-7";
        d.camera.frameRate = 200.0;
        d.outputs = {{0, 0.0, 1, 0, 1}};
        d.files = {time + ".csv"};
        return d;
    }

    // ASSERT_TRUE needs a function that returns void. When it fails it leaves only this helper,
    // and the calling test continues.
    void writeInfo(const std::string& time, const RunDescription& d)
    {
        std::string error;
        ASSERT_TRUE(writeRunDescription(runs / runDescriptionName(time), d, error)) << error;
    }

    // Runs the export inside the test process; args holds the arguments without a program name.
    // Both captured texts are replaced on each call, so check them before the next one.
    int run(std::vector<std::string> args)
    {
        std::ostringstream o, e;
        const int status = exportMain(args, o, e);
        stdoutText = o.str();
        stderrText = e.str();
        return status;
    }

    fs::path beh() const { return out / "sub-01" / "beh"; }
    // The names are fixed to subject 01, task reading and eye1, so the test must pass the same
    // subject and task. The run number starts at 1: physio(2, "physio.json") is
    // sub-01_task-reading_run-2_recording-eye1_physio.json.
    fs::path physio(int index, const char* kind = "physio.tsv.gz") const
    {
        return beh() /
               ("sub-01_task-reading_run-" + std::to_string(index) + "_recording-eye1_" + kind);
    }

    // Holds the runs and the dataset alike, so a snapshot of it also shows anything left beside
    // the dataset folder.
    fs::path base;
    fs::path runs;
    fs::path out;
    std::string stdoutText;
    std::string stderrText;
};

// Each physio row is the gaze row it came from (time, x, y, pupil as written), a frame
// that never arrived is an n/a row at its time, and a frame without pupil an n/a row.
TEST_F(ExportTest, PhysioRowsAreTheGazeRowsAndLostFramesAreNaRows)
{
    const auto samples = steadyRun();
    write("101500.csv", gazeText(samples));
    write("101500dev.csv", devText(samples));
    writeInfo("101500", description("101500"));
    ASSERT_EQ(run({"--bids", out.string(), "--subject", "01", "--task", "reading",
                   (runs / "101500.csv").string()}),
              0)
        << stderrText;

    const auto physioRows = split(gunzip(physio(1)), '\n');
    const auto gazeRows = split(readFile(runs / "101500.csv"), '\n');
    ASSERT_EQ(physioRows.size(), gazeRows.size() - 1 + 2); // header out, two lost frames in
    // The physio file has no header row, so p starts at 0 where g starts at 1. After the two lost
    // frames p is ahead by one: g = 6 belongs to p = 7.
    std::size_t p = 0;
    for (std::size_t g = 1; g < gazeRows.size(); ++g, ++p) {
        const auto fields = split(gazeRows[g], ',');
        // Row g holds sample g - 1, so this is sample 5, the first one after the gap.
        if (g == 6) {
            // Frames 5 and 6 between the rows of times 0.020 and 0.035.
            EXPECT_EQ(physioRows[p], "0.025000\tn/a\tn/a\tn/a");
            EXPECT_EQ(physioRows[p + 1], "0.030000\tn/a\tn/a\tn/a");
            p += 2;
        }
        const auto cells = split(physioRows[p], '\t');
        ASSERT_EQ(cells.size(), 4u) << physioRows[p];
        // The cells are compared as text, so a change of rounding or number of decimals fails as
        // well.
        EXPECT_EQ(cells[0], fields[0]);
        // Sample 9, the one written with pupil 0.
        if (g == 10) {
            EXPECT_EQ(physioRows[p], fields[0] + "\tn/a\tn/a\tn/a"); // no pupil
            continue;
        }
        EXPECT_EQ(cells[1], fields[1]);
        EXPECT_EQ(cells[2], fields[2]);
        EXPECT_EQ(cells[3], fields[3]);
    }

    const auto sidecar = readJson(physio(1, "physio.json"));
    // Stop here if the text did not parse, since indexing a discarded value throws.
    ASSERT_FALSE(sidecar.is_discarded());
    EXPECT_EQ(sidecar["Columns"],
              nlohmann::json::array({"timestamp", "x_coordinate", "y_coordinate", "pupil_size"}));
    EXPECT_EQ(sidecar["PhysioType"], "eyetrack");
    EXPECT_EQ(sidecar["SamplingFrequency"], 200.0);
    EXPECT_EQ(sidecar["StartTime"], 0.0);
    EXPECT_EQ(sidecar["SampleCoordinateSystem"], "custom");
    EXPECT_EQ(sidecar["x_coordinate"]["Units"], "pixel");
    EXPECT_EQ(sidecar["EyeTrackingMethod"], "P-CR");
    EXPECT_EQ(sidecar["ManufacturersModelName"], "Model X");
    // The two counts are separate: frames 5 and 6 are lost, and only sample 9 arrived without a
    // pupil.
    EXPECT_EQ(sidecar["SourceRun"]["LostFrames"], 2);
    EXPECT_EQ(sidecar["SourceRun"]["FramesWithoutPupil"], 1);
    EXPECT_EQ(sidecar["SourceRun"]["Recovered"], false);
    const auto dataset = readJson(out / "dataset_description.json");
    // The version itself is left open, so the test does not depend on its value.
    EXPECT_FALSE(dataset["BIDSVersion"].get<std::string>().empty());
}

// A development file with the pupil_size column (the tracker had a pupil scale), also
// followed by pupil_agreement: the physio pupil column is that diameter in mm, and the
// sidecar says so.
TEST_F(ExportTest, PupilSizeInMillimetresFromTheDevelopmentFile)
{
    const auto samples = steadyRun();
    for (const bool withAgreement : {false, true}) {
        SCOPED_TRACE(withAgreement ? "pupil_size,pupil_agreement" : "pupil_size");
        // The second pass must again be run 1. With the first dataset still there the export would
        // take the next number, and physio(1) would show the old result.
        fs::remove_all(out);
        std::string dev = std::string(kDevHeader);
        // Inserts before the header's final newline, so the new names end the same line.
        dev.insert(dev.size() - 1, withAgreement ? ",pupil_size,pupil_agreement" : ",pupil_size");
        char line[512];
        for (std::size_t i = 0; i < samples.size(); ++i) {
            std::snprintf(
                line, sizeof line,
                "%.6f,0,1,2,%.6f,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,%lld,%zu,%.6f%s\n",
                samples[i].time, samples[i].rawRadius, samples[i].frame, i,
                // Every seventh frame has no size in mm (no scale fitted then): n/a, not 0.
                samples[i].rawRadius != 0.0 && i % 7 != 3 ? 3.0 + 0.001 * static_cast<double>(i)
                                                          : 0.0,
                withAgreement ? ",0.980000" : "");
            dev += line;
        }
        write("101500.csv", gazeText(samples));
        write("101500dev.csv", dev);
        writeInfo("101500", description("101500"));
        ASSERT_EQ(run({"--bids", out.string(), "--subject", "01", "--task", "reading",
                       (runs / "101500.csv").string()}),
                  0)
            << stderrText;
        const auto physioRows = split(gunzip(physio(1)), '\n');
        // Counts the rows really compared. Without it the test would pass if every pupil cell were
        // n/a.
        int checked = 0;
        for (const std::string& row : physioRows) {
            const auto cells = split(row, '\t');
            if (cells.size() != 4 || cells[3] == "n/a") {
                continue;
            }
            // Sizes written above run from 3.0 to 3.299, while the gaze file has 21.5, so the
            // range tells which file the value came from.
            const double mm = std::stod(cells[3]);
            EXPECT_GE(mm, 3.0) << row;
            EXPECT_LT(mm, 4.0) << row; // not the gaze file's pupil in pixels (50.3)
            ++checked;
        }
        EXPECT_GT(checked, 5);
        const auto sidecar = readJson(physio(1, "physio.json"));
        EXPECT_EQ(sidecar["pupil_size"]["Units"], "mm");
        EXPECT_NE(sidecar["pupil_size"]["Description"].get<std::string>().find("diameter"),
                  std::string::npos);
    }
}

// The events: fixations by the tracker's rules, the datagrams (text made safe for a
// TSV cell), the calibration commands and the figures of the run description, in time
// order; the sidecar's calibration fields from the newest validation.
TEST_F(ExportTest, EventsAndCalibrationFiguresFromTheRun)
{
    // Mode 1 throughout, hence the degrees and "eye-in-head" expected below.
    write("101500.csv", gazeText(steadyRun(1)));
    write("101500ui.csv", "time,data,fromAddress,port\n0.300000,42,127.0.0.1,50002\n");
    // One quoted field holding a comma, doubled quotes, a tab and a line break, so a single record
    // spans two lines of the file.
    write("101500us.csv", "time,data,fromAddress,port\n"
                          "0.100000,\"start, \"\"trial\"\"\tone\nnext\",127.0.0.1,50003\n");
    write("101500cal.csv",
          "time,send_time,h,v,s,fromAddress,port\n0.200000,1.000000,2.000000,3.000000,"
          "4.000000,127.0.0.1,50001\n");
    RunDescription d = description("101500");
    d.outputs = {{0, 0.0, 1, 1, 4}};
    d.fixation = {3.0, 1.0, 0.5};
    // The times 0.05 and 0.9 put the two calibrations at the start and the end of the expected
    // event order.
    RunFigures target{"targetCalibration", 0.05, "deg", "HV9", {}, 0.8, 1.5, {}};
    RunFigures validation{"validation", 0.9, "deg", "HV9", {}, 0.4, 0.7, {}};
    d.calibrations = {target, validation};
    writeInfo("101500", d);
    // The run is named by its stem here, without .csv.
    ASSERT_EQ(run({"--bids", out.string(), "--subject", "01", "--task", "reading", "--eye", "left",
                   (runs / "101500").string()}),
              0)
        << stderrText;

    const auto rows = split(gunzip(physio(1, "physioevents.tsv.gz")), '\n');
    std::vector<std::string> types;
    for (const std::string& row : rows) {
        const auto cells = split(row, '\t');
        ASSERT_EQ(cells.size(), 4u) << row;
        types.push_back(cells[2]);
    }
    EXPECT_EQ(types, (std::vector<std::string>{"target_calibration", "fixation", "udp_string",
                                               "calibration_command", "udp_integer", "fixation",
                                               "validation"}));
    // The doubled quotes become single ones, while tab and line break are written as \t and \n in
    // letters; otherwise they would split the cell and the row.
    EXPECT_EQ(rows[2], "0.100000\tn/a\tudp_string\tstart, \"trial\"\\tone\\nnext");
    EXPECT_EQ(rows[4], "0.300000\tn/a\tudp_integer\t42");
    // The stretch before the frame without pupil is too short to count; the first
    // fixation starts after it and ends at the jump, the second runs to the end.
    EXPECT_EQ(split(rows[1], '\t')[0], "0.060000");
    // 0.060 + 0.695 = 0.755 s, the time of sample 149 (frame 151), the last one before the jump.
    EXPECT_EQ(split(rows[1], '\t')[1], "0.695000");
    EXPECT_EQ(split(rows[5], '\t')[0], "0.760000");
    // 0.760 + 0.745 = 1.505 s, the time of the last sample, 299 (frame 301).
    EXPECT_EQ(split(rows[5], '\t')[1], "0.745000");

    const auto sidecar = readJson(physio(1, "physio.json"));
    EXPECT_EQ(sidecar["RecordedEye"], "left");
    EXPECT_EQ(sidecar["SampleCoordinateSystem"], "eye-in-head");
    EXPECT_EQ(sidecar["x_coordinate"]["Units"], "deg");
    EXPECT_EQ(sidecar["CalibrationCount"], 1);
    EXPECT_EQ(sidecar["CalibrationType"], "HV9");
    // 0.4 and 0.7 are the validation's figures; the target calibration has 0.8 and 1.5.
    EXPECT_EQ(sidecar["AverageCalibrationError"], 0.4);
    EXPECT_EQ(sidecar["MaximalCalibrationError"], 0.7);
    const auto events = readJson(physio(1, "physioevents.json"));
    EXPECT_EQ(events["OnsetSource"], "timestamp");
    EXPECT_EQ(events["Columns"],
              nlohmann::json::array({"onset", "duration", "trial_type", "message"}));
}

// A unit change during the run: two runs, each in one unit, the events split at the
// change.
TEST_F(ExportTest, UnitChangeSplitsTheRun)
{
    // Sample 200 is the first in degrees. It is frame 202, at 202 * 0.005 = 1.01 s, so the
    // datagram at 0.3 s belongs to the first run and the one at 1.2 s to the second.
    write("101500.csv", gazeText(steadyRun(0, 200)));
    write("101500ui.csv",
          "time,data,fromAddress,port\n0.300000,1,127.0.0.1,5\n1.200000,2,127.0.0.1,5\n");
    ASSERT_EQ(run({"--bids", out.string(), "--subject", "01", "--task", "reading",
                   (runs / "101500.csv").string()}),
              0)
        << stderrText;
    EXPECT_NE(stderrText.find("written as 2 runs"), std::string::npos) << stderrText;
    // No description was written for this run. That is only reported; the export still succeeds.
    EXPECT_NE(stderrText.find("no run description"), std::string::npos) << stderrText;
    const auto first = readJson(physio(1, "physio.json"));
    const auto second = readJson(physio(2, "physio.json"));
    EXPECT_EQ(first["SampleCoordinateSystem"], "custom");
    EXPECT_EQ(second["SampleCoordinateSystem"], "eye-in-head");
    EXPECT_EQ(second["x_coordinate"]["Units"], "deg");
    EXPECT_EQ(split(gunzip(physio(1)), '\n').size(), 202u); // 200 rows and 2 lost frames
    EXPECT_EQ(split(gunzip(physio(2)), '\n').size(), 100u);
    EXPECT_EQ(second["StartTime"], 1.01);
    const auto firstEvents = gunzip(physio(1, "physioevents.tsv.gz"));
    const auto secondEvents = gunzip(physio(2, "physioevents.tsv.gz"));
    EXPECT_NE(firstEvents.find("udp_integer\t1"), std::string::npos);
    EXPECT_EQ(firstEvents.find("udp_integer\t2"), std::string::npos);
    EXPECT_NE(secondEvents.find("udp_integer\t2"), std::string::npos);
}

// Adding to a dataset: its description and ignore list keep what they hold, the next run
// number is taken, nothing is replaced; recovered runs are accepted by stem or name and
// marked in the sidecar.
TEST_F(ExportTest, AddsRecoveredRunsToADatasetWithoutReplacingAnything)
{
    fs::create_directories(out);
    std::ofstream(out / "dataset_description.json") << "{\"Name\": \"Lab study\", "
                                                       "\"BIDSVersion\": \"1.9.0\"}\n";
    // Has no newline at its end, so the export must add one before its own patterns, or the first
    // would join "notes/".
    std::ofstream(out / ".bidsignore") << "notes/";
    const auto samples = steadyRun();
    write("101500_recovered.csv", gazeText(samples));
    // A ".part" left by a crash: its last row is cut.
    std::string part = gazeText(samples);
    // The cut row must be dropped: the result is later compared with that of the same samples
    // without it.
    part += "1.500000,3";
    write("111500.csv.part", part);

    ASSERT_EQ(run({"--bids", out.string(), "--subject", "01", "--task", "reading",
                   (runs / "101500").string()}),
              0)
        << stderrText;
    // Kept before the second export to show that run 1 keeps its bytes.
    const std::string firstPhysio = readFile(physio(1));
    ASSERT_EQ(run({"--bids", out.string(), "--subject", "01", "--task", "reading",
                   (runs / "111500.csv.part").string()}),
              0)
        << stderrText;
    EXPECT_EQ(readFile(out / "dataset_description.json"),
              "{\"Name\": \"Lab study\", \"BIDSVersion\": \"1.9.0\"}\n");
    EXPECT_EQ(readFile(out / ".bidsignore"),
              "notes/\n*_physioevents.tsv.gz\n*_physioevents.json\n");
    EXPECT_EQ(readFile(physio(1)), firstPhysio);
    for (int index : {1, 2}) {
        const auto sidecar = readJson(physio(index, "physio.json"));
        EXPECT_EQ(sidecar["SourceRun"]["Recovered"], true);
        EXPECT_FALSE(sidecar["SourceRun"]["Note"].get<std::string>().empty());
    }
    // Both inputs hold the same samples, so the unpacked rows must be equal.
    EXPECT_EQ(gunzip(physio(2)), gunzip(physio(1)));
}

// Refused inputs: the message names the file, the status is 2, the output folder is as
// it was and no staging folder is left beside it.
TEST_F(ExportTest, BadInputsAreRefusedAndLeaveTheOutputAlone)
{
    const auto samples = steadyRun();
    write("101500.csv", gazeText(samples));
    std::string truncated = gazeText(samples);
    // Cuts "299" and the newline from the last row, which then ends in a comma.
    truncated.resize(truncated.size() - 4);
    write("102000.csv", truncated);
    // The length is given because the text contains zero bytes; without it the string would end at
    // the first one.
    write("103000.csv", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
    write("104000.csv", devText(samples));
    write("105000.csv", gazeText(samples));
    // The data file of this run is good, so the message must name the description instead.
    write("105000info.json", "{\"format\": 1, \"started\": \"2026");
    // The bad field is in the second data row; rows are counted from 1 without the header, hence
    // "row 2".
    write("106000.csv",
          std::string(kGazeHeader) + "0.000000,1,2,3,4,1,0,0,0\n0.005000,1,x,3,4,1,0,1,1\n");
    write("107000.csv", kGazeHeader);
    // The frame number jumps by nine million million in one step, far too many lost frames to fill
    // with n/a rows.
    write("108000.csv", std::string(kGazeHeader) +
                            "0.000000,1,2,3,4,1,0,0,0\n0.005000,1,2,3,4,1,0,9000000000000,1\n");
    // Frame and Counter advance normally; only the time runs backwards.
    write("108500.csv",
          std::string(kGazeHeader) + "0.500000,1,2,3,4,1,0,0,0\n0.005000,1,2,3,4,1,0,1,1\n");
    write("107500.csv", gazeText(samples));
    write("107500ui.csv", "time,data,fromAddress,port\n0.1,5\n");
    // A file where a folder is needed, used both as the dataset itself and as its parent.
    std::ofstream(base / "plain-file") << "x";

    // An existing dataset that must stay as it is.
    fs::create_directories(beh());
    // The description has no BIDSVersion, and a refused export must not add one.
    std::ofstream(out / "dataset_description.json") << "{\"Name\": \"kept\"}";
    std::ofstream(beh() / "sub-01_task-reading_run-1_recording-eye1_physio.tsv.gz") << "old";

    struct Case
    {
        std::vector<std::string> args;
        std::string named; // the file the message must name
        std::string why;   // part of the reason
    };
    const std::string good = (runs / "101500.csv").string();
    const std::string o = out.string();
    // One case lists a good run before a missing one: nothing of the good run may be written
    // either.
    const Case cases[] = {
        {{"--bids", o, "--subject", "01", (runs / "999999").string()},
         (runs / "999999").string(),
         "not a run"},
        {{"--bids", o, "--subject", "01", (runs / "102000.csv").string()},
         (runs / "102000.csv").string(),
         "truncated"},
        {{"--bids", o, "--subject", "01", (runs / "103000.csv").string()},
         (runs / "103000.csv").string(),
         "binary"},
        {{"--bids", o, "--subject", "01", (runs / "104000.csv").string()},
         (runs / "104000.csv").string(),
         "not the expected data file"},
        {{"--bids", o, "--subject", "01", (runs / "105000.csv").string()},
         (runs / "105000info.json").string(),
         "truncated or another format"},
        {{"--bids", o, "--subject", "01", (runs / "106000.csv").string()},
         (runs / "106000.csv").string(),
         "row 2"},
        {{"--bids", o, "--subject", "01", (runs / "107000.csv").string()},
         (runs / "107000.csv").string(),
         "no samples"},
        {{"--bids", o, "--subject", "01", (runs / "107500.csv").string()},
         (runs / "107500ui.csv").string(),
         "2 fields instead of 4"},
        {{"--bids", o, "--subject", "01", (runs / "108000.csv").string()},
         (runs / "108000.csv").string(),
         "out of range"},
        {{"--bids", o, "--subject", "01", (runs / "108500.csv").string()},
         (runs / "108500.csv").string(),
         "goes back"},
        {{"--bids", o, "--subject", "01", runs.string()}, runs.string(), "a folder"},
        {{"--bids", o, "--subject", "01", good, (runs / "999999").string()},
         (runs / "999999").string(),
         "not a run"},
        {{"--bids", (base / "plain-file" / "bids").string(), "--subject", "01", good},
         (base / "plain-file" / "bids").string(),
         "cannot be written"},
        {{"--bids", (base / "plain-file").string(), "--subject", "01", good},
         (base / "plain-file").string(),
         "not a folder"},
        {{"--bids", o, "--subject", "0-1", good}, "--subject", "letters and digits"},
        {{"--bids", o, "--subject", "01", "--eye", "both", good}, "--eye", "right or left"},
        {{"--bids", o, good}, "--subject", "required"},
    };
    // Taken once, after all inputs exist. Each case is compared with this same state, so anything
    // a case leaves behind also fails the later ones.
    const auto before = snapshot(base);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(run(c.args), kExportFailed) << stdoutText;
        EXPECT_NE(stderrText.find(c.named), std::string::npos) << stderrText;
        EXPECT_NE(stderrText.find(c.why), std::string::npos) << stderrText;
        EXPECT_EQ(snapshot(base), before);
    }
}

} // namespace
} // namespace ocu::exporter
