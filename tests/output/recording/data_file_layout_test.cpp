// SPDX-License-Identifier: GPL-3.0-or-later
// The CSV data files: layouts, first-row origins, which files are written, quoting.
#include "output/recording/data_file_layout.h"
#include "tests/support/data_file_oracle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

namespace ocu {
namespace {

// Three frames as the capture loop leaves them: camera stamps that do not start at 0,
// a frame-id gap, and a camera clock that steps back once (the time column is a
// distance from the first frame).
std::vector<OutputSample> threeSamples()
{
    std::vector<OutputSample> v(3);
    for (std::size_t i = 0; i < v.size(); ++i) {
        OutputSample& s = v[i];
        s.sequence = static_cast<std::int64_t>(i);
        s.method = 1;
        s.outMode = static_cast<std::int32_t>(i);
        s.outX = 100.5 + static_cast<double>(i);
        // For the first frame this is -2.25 * 0, a negative zero, which the files print as
        // -0.000000.
        s.outY = -2.25 * static_cast<double>(i);
        // A value without an exact decimal form; it is written as 20.333333.
        s.outPupil = 20.0 + 1.0 / 3.0;
        s.outOpenRatio = 99.9999996; // rounds up at the sixth decimal
        s.pupil.centerX = 320.125;
        s.pupil.centerY = 240.5;
        // The semi-axis, written unchanged as PupilRadius; pupil_size is worked out from twice
        // this value.
        s.pupil.majorAxis = 22.0;
        // These five coefficients fill the columns a to e in this order.
        s.pupil.coefXY = 0.01;
        s.pupil.coefYY = 1.02;
        s.pupil.coefX = -640.0;
        s.pupil.coefY = -480.0;
        s.pupil.coef1 = 1e5;
        // Centre and size come first and are written; the last four numbers appear in no expected
        // row.
        s.reflection = {330.0, 250.0, 4.0, 3.0, 328, 248, 332, 251};
        s.pcGaze.cam = {1.0, 2.0};
        s.pcGaze.obj = {3.0, 4.0};
        s.prGaze.cam = {5.0, 6.0};
        s.prGaze.obj = {7.0, 8.0};
        s.rcGaze.cam = {9.0, 9.0}; // never written
    }
    v[0].cameraTime = 5'000'000'000;
    v[1].cameraTime = 5'002'000'000;
    // 1 ms before the first frame, which the time column shows as 0.001000 without a sign.
    v[2].cameraTime = 4'999'000'000;
    // The Frame column counts from this id, so the three rows get 0, 1 and 4 and the gap stays
    // visible, while Counter runs on as 0, 1, 2.
    v[0].cameraFrameId = 65401;
    v[1].cameraFrameId = 65402;
    v[2].cameraFrameId = 65405;
    v[0].hostTicks = 1'000'000;
    // 2.5 ms after the first frame at the 1 GHz frequency the tests pass, against 2 ms on the
    // camera clock, so swapped time columns would show.
    v[1].hostTicks = 3'500'000;
    v[2].hostTicks = 6'000'000;
    return v;
}

// The source refers to the vector instead of copying it, so the vector must outlive it; a
// temporary must not be passed. at() throws if a writer asks for a row past the end.
testing::SampleSource sourceOf(const std::vector<OutputSample>& samples)
{
    return {static_cast<std::int64_t>(samples.size()),
            [&samples](std::int64_t i) -> const OutputSample& {
                return samples.at(static_cast<std::size_t>(i));
            }};
}

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    // A line feed at the very end adds no empty line, so a header and three rows give four
    // entries.
    for (std::string line; std::getline(in, line);) {
        out.push_back(line);
    }
    return out;
}

// Counts separators without regard to quotes, which suits the purely numeric development rows but
// not a quoted text field.
std::size_t fieldCount(const std::string& line)
{
    return static_cast<std::size_t>(std::count(line.begin(), line.end(), ',')) + 1;
}

TEST(GazeDataFile, HeaderAndRowsMeasuredFromTheFirstFrame)
{
    const auto samples = threeSamples();
    std::ostringstream out;
    testing::writeGazeData(out, sourceOf(samples));
    EXPECT_EQ(out.str(), "time,x,y,pupil,openratio,method,mode,Frame,Counter\n"
                         "0.000000,100.500000,-0.000000,20.333333,100.000000,1,0,0,0\n"
                         "0.002000,101.500000,-2.250000,20.333333,100.000000,1,1,1,1\n"
                         "0.001000,102.500000,-4.500000,20.333333,100.000000,1,2,4,2\n");
}

TEST(DevelopmentDataFile, ThirtyColumnsInEveryLineThePupilSizeAndItsAgreementLast)
{
    const auto samples = threeSamples();
    std::ostringstream out;
    testing::writeDevelopmentData(out, sourceOf(samples), 1'000'000'000);
    const auto rows = lines(out.str());
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0], "time,cpu_time,PupilCenterX,PupilCenterY,PupilRadius,"
                       "ReflectionCenterX,ReflectionCenterY,ReflectionWidth,ReflectionHeight,"
                       "a,b,c,d,e,pc_cax,pc_cay,pc_oax,pc_oay,pr_cax,pr_cay,pr_oax,pr_oay,"
                       "pc_cax,pc_cay,pc_oax,pc_oay,Frame,Counter,pupil_size,pupil_agreement");
    // The header is among the rows, so its names are held to the same count as the values.
    for (const std::string& row : rows) {
        EXPECT_EQ(fieldCount(row), 30u) << row;
    }
    // Second frame: 2 ms camera time, 2.5 ms host time; the pc angles twice, no rc; no
    // scale and no eyeball fit.
    const std::string before = "0.002000,0.002500,320.125000,240.500000,22.000000,"
                               "330.000000,250.000000,4.000000,3.000000,"
                               "0.010000,1.020000,-640.000000,-480.000000,100000.000000,"
                               "1.000000,2.000000,3.000000,4.000000,5.000000,6.000000,"
                               "7.000000,8.000000,1.000000,2.000000,3.000000,4.000000,1,1,";
    // Called without a pupil scale and with no eyeball radius set, so both closing columns are 0.
    EXPECT_EQ(rows[2], before + "0.000000,0.000000");

    // With a pupil scale pupil_size is the full major axis in mm; with the eyeball fitted
    // pupil_agreement is the minor axis over the cosine of the model's angle, against the
    // major axis. The columns before them do not change.
    struct Case
    {
        // In mm per pixel: 2 * 11 * 0.1 gives the 2.200000. A scale of 0 blanks only the size; the
        // third case still gets its agreement, 7.92 / 0.8 / 11 = 0.9.
        double scale;
        double minorAxis;
        // 0 means no fit and gives agreement 0. At 61 px the pupil sits almost on the edge, where
        // the cosine is 11 / 61, about 0.18; the case expects 0 there too, not the ratio of about
        // 4.4.
        double eyeballRadius;
        const char* last;
    };
    // The pupil lies 60 px from the eyeball centre (320.125 - 36, 240.5 + 48) on a
    // 100 px eyeball: the angle's cosine is 0.8, so an undistorted disc has a minor
    // semi-axis of 8.8.
    for (const Case& c :
         {Case{0.1, 8.8, 0.0, "2.200000,0.000000"}, Case{0.1, 8.8, 100.0, "2.200000,1.000000"},
          Case{0.0, 7.92, 100.0, "0.000000,0.900000"}, Case{0.1, 8.8, 61.0, "2.200000,0.000000"}}) {
        OutputSample s = samples[1];
        s.pupil.majorAxis = 11.0;
        s.pupil.minorAxis = c.minorAxis;
        s.pc.ox = 320.125 - 36.0;
        s.pc.oy = 240.5 + 48.0;
        s.pc.radius = c.eyeballRadius;
        std::string row;
        // samples[0] is the origin for the time and frame columns, so the row starts exactly like
        // the second row of the whole file.
        appendDevelopmentRow(row, s, samples[0], 1'000'000'000, c.scale);
        std::string expected = before;
        // find() stops at the first match, the PupilRadius column, the only one that follows the
        // changed major axis; 9 is the length of the number's text.
        expected.replace(expected.find("22.000000"), 9, "11.000000");
        EXPECT_EQ(row, expected + c.last + "\n") << c.eyeballRadius;
    }
}

TEST(SampleFiles, EmptyHistoryGivesTheHeaderOnly)
{
    // With no first frame there is no origin to measure from; the writers must cope without
    // reading a sample.
    const std::vector<OutputSample> none;
    std::ostringstream gaze;
    testing::writeGazeData(gaze, sourceOf(none));
    EXPECT_EQ(gaze.str(), "time,x,y,pupil,openratio,method,mode,Frame,Counter\n");
    std::ostringstream dev;
    testing::writeDevelopmentData(dev, sourceOf(none), 1'000'000'000);
    EXPECT_EQ(lines(dev.str()).size(), 1u);
}

TEST(NetworkFiles, RowsInArrivalOrder)
{
    std::ostringstream ui;
    // The first number of an event, 10 or 11 here, is not written. The port precedes the address
    // in the event but follows it in the file.
    testing::writeUdpIntEvents(
        ui, {{10, 0.5, -258, "50002", "127.0.0.1"}, {11, 0.75, 7, "50002", "10.0.0.2"}});
    EXPECT_EQ(ui.str(), "time,data,fromAddress,port\n"
                        "0.500000,-258,127.0.0.1,50002\n"
                        "0.750000,7,10.0.0.2,50002\n");

    std::ostringstream cal;
    // The send time gets its own column beside the arrival time: 1.25 is when the event came in,
    // 1.5 what the sender stated.
    testing::writeCalibrationEvents(cal, {{10, 1.25, 1.5, 2.0, -3.0, 4.0, "50001", "192.168.1.9"}});
    EXPECT_EQ(cal.str(), "time,send_time,h,v,s,fromAddress,port\n"
                         "1.250000,1.500000,2.000000,-3.000000,4.000000,192.168.1.9,50001\n");
}

TEST(NetworkFiles, UdpStringWithSeparatorsStaysOneQuotedField)
{
    // Unquoted, the comma would add a column and the line feed a row.
    std::ostringstream us;
    // The field holds all four characters that force quoting. The inner quotes are doubled, while
    // the CR and LF stay as raw bytes, so this one record spans two text lines.
    testing::writeUdpStringEvents(us, {{1, 2.0, "trial 3, \"go\"\nend\r", "50003", "127.0.0.1"},
                                       {2, 3.0, "plain text", "50003", "127.0.0.1"}});
    EXPECT_EQ(us.str(), "time,data,fromAddress,port\n"
                        "2.000000,\"trial 3, \"\"go\"\"\nend\r\",127.0.0.1,50003\n"
                        "3.000000,plain text,127.0.0.1,50003\n");
}

TEST(NetworkFiles, CsvTextFieldQuotesOnlyWhenNeeded)
{
    struct Case
    {
        std::string in;
        std::string out;
        const char* why;
    };
    // The NUL case needs the explicit length 3, since a string built from the bare literal would
    // end at the NUL and test only "a".
    const Case cases[] = {
        {"abc", "abc", "plain text unchanged"},
        {"", "", "empty stays empty"},
        {std::string("a\0b", 3), std::string("a\0b", 3), "bytes pass unchanged, NUL too"},
        {"\xE4\xFF", "\xE4\xFF", "not UTF-8: still byte for byte"},
        {"a,b", "\"a,b\"", "comma"},
        {"say \"hi\"", "\"say \"\"hi\"\"\"", "quotes doubled"},
        {"a\rb", "\"a\rb\"", "CR"},
        {"a\nb", "\"a\nb\"", "LF"},
        {" lead", " lead", "spaces are not special"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(csvTextField(c.in), c.out) << c.why;
    }
}

TEST(DataFileNames, DateAndTimeTextsHaveFixedWidths)
{
    // Month, day, hour, minute and second are padded to two digits: 3 becomes 03 and 5 becomes 05.
    // Fixed widths keep names in time order when sorted as text.
    const DateTimeTexts t = dateTimeTexts({2025, 3, 3, 14, 5, 9});
    EXPECT_EQ(t.date, "20250303");
    EXPECT_EQ(t.time, "140509");
    const DateTimeTexts midnight = dateTimeTexts({2026, 12, 31, 0, 0, 0});
    EXPECT_EQ(midnight.date, "20261231");
    EXPECT_EQ(midnight.time, "000000");
}

// The data folder is made below the base, never the base itself.
TEST(DataFolder, MadeBelowAnExistingBaseOnly)
{
    // The process id keeps test processes running at the same time out of each other's folders.
    const std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("ocu_data_folder_" + std::to_string(::getpid()));
    // A folder left by an earlier run under the same process id would spoil the checks for what
    // exists.
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root / "store");
    // The temporary stream closes at the end of the statement, so the file is complete before it
    // is used as a base.
    std::ofstream(root / "file") << "x";

    std::string error;
    // Only "store" exists at this point; the three levels below it are made by the call.
    const auto made = dataFolder(root / "store", "20250303", &error);
    ASSERT_TRUE(made.has_value()) << error;
    EXPECT_EQ(*made, root / "store" / "Ocumet" / "DATA" / "20250303");
    EXPECT_TRUE(std::filesystem::is_directory(*made));

    struct Case
    {
        std::filesystem::path base;
        const char* reason;
        const char* why;
    };
    const Case cases[] = {
        {root / "missing", "does not exist", "a mistyped store or a disk not mounted"},
        {root / "file", "is not a folder", "a regular file as the store"},
        {root / "file" / "below", "does not exist", "a path through a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Cleared so that a reason left by the case before cannot satisfy the search below.
        error.clear();
        EXPECT_FALSE(dataFolder(c.base, "20250303", &error).has_value());
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
    // The refusal must leave nothing behind, or a mistyped path would count as an existing base
    // the next time.
    EXPECT_FALSE(std::filesystem::exists(root / "missing"));
    std::filesystem::remove_all(root);
}

// The environment is process-wide: each case sets all three variables and the test
// puts back what it found.
class DataBaseFolderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (const char* name : kNames) {
            const char* value = std::getenv(name);
            // An unset variable is kept as nullopt, apart from one set to an empty text, so that
            // TearDown() can restore either state. The value is copied because later setenv calls
            // may invalidate the pointer.
            saved.push_back(value ? std::optional<std::string>(value) : std::nullopt);
        }
    }
    // Runs after a failed assertion too, so a failing case does not leak its variables into later
    // tests.
    void TearDown() override
    {
        for (std::size_t i = 0; i < std::size(kNames); ++i) {
            set(kNames[i], saved[i]);
        }
    }
    static void set(const char* name, const std::optional<std::string>& value)
    {
        // nullopt removes the variable, while an empty string sets it to empty; the cases need
        // both.
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }

    // The order ties each name to its entry in saved, which SetUp() fills and TearDown() reads by
    // the same index.
    static constexpr const char* kNames[] = {"OCUMETRA_STORE", "USERPROFILE", "HOME"};
    std::vector<std::optional<std::string>> saved;
};

TEST_F(DataBaseFolderTest, StoreThenProfileThenHome)
{
    struct Case
    {
        std::optional<std::string> store, profile, home;
        std::string base;
        const char* why;
    };
    // Each row leaves the lower-ranked variables set where it can, so a wrong order of lookup
    // gives a different path. The row with empty texts must fall through to /home/op just as unset
    // ones do.
    const Case cases[] = {
        {"/data/store", "/users/op", "/home/op", "/data/store", "OCUMETRA_STORE first"},
        {std::nullopt, "/users/op", "/home/op", "/users/op", "else the user profile"},
        {std::nullopt, std::nullopt, "/home/op", "/home/op", "else HOME, as Linux has no profile"},
        {"", "", "/home/op", "/home/op", "empty values count as unset"},
        {std::nullopt, std::nullopt, std::nullopt, "", "none: relative to the current folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        set("OCUMETRA_STORE", c.store);
        set("USERPROFILE", c.profile);
        set("HOME", c.home);
        // With nothing set, the expected base is an empty path, not "." or an absolute folder.
        EXPECT_EQ(dataBaseFolder(), std::filesystem::path(c.base));
    }
}

} // namespace
} // namespace ocu
