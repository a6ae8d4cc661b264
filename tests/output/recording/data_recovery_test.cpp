// SPDX-License-Identifier: GPL-3.0-or-later
// Recovery of the ".part" files a run left: the cut last line, quoted line breaks, the
// lost header, names that are never overwritten, and files a running tracker holds.
#include "tests/output/recording/recording_fixture.h"

#include "output/recording/data_recovery.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>

namespace ocu {
namespace {

namespace fs = std::filesystem;
using testing::readFile;

// Tests lay files out below base by hand and then pass base itself to recoverDataFiles(), so
// finding the date folders is part of what they check.
class DataRecoveryTest : public testing::TempFolderTest
{
protected:
    fs::path day(const char* date = "20250303") const { return base / "Ocumet" / "DATA" / date; }
    // The temporary stream closes at the end of its statement, so the bytes are in the file before
    // the path is returned. Binary mode keeps line breaks as given, which the byte-for-byte
    // comparisons need.
    fs::path put(const fs::path& file, const std::string& bytes)
    {
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << bytes;
        return file;
    }
};

TEST_F(DataRecoveryTest, KeepsTheCompleteRowsOnly)
{
    const std::string gazeHeader = "time,x,y,pupil,openratio,method,mode,Frame,Counter\n";
    struct Case
    {
        const char* name;
        std::string part;
        std::string recovered;
        const char* why;
    };
    // Each case has its own file name, so one recovery pass handles them all in one folder. In the
    // 100002us case the last line break stands inside the quote opened before c, so it ends no
    // row: the cut goes back to the break after 50003 and the whole second row is dropped.
    const Case cases[] = {
        {"100000.csv.part", gazeHeader + "0.000000,1,2,3,4,1,0,0,0\n0.005000,1,2",
         gazeHeader + "0.000000,1,2,3,4,1,0,0,0\n", "a row cut in the middle goes"},
        {"100001.csv.part", gazeHeader + "0.000000,1,2,3,4,1,0,0,0\n",
         gazeHeader + "0.000000,1,2,3,4,1,0,0,0\n", "a file that ends with its row stays"},
        {"100002us.csv.part",
         "time,data,fromAddress,port\n1.000000,\"a,\nb\",127.0.0.1,50003\n2.000000,\"c\nd",
         "time,data,fromAddress,port\n1.000000,\"a,\nb\",127.0.0.1,50003\n",
         "a line break inside a quoted field ends no row"},
        {"100003us.csv.part", "time,data,fromAddress,port\n1.000000,\"say \"\"hi\"\"\n\",x,1\n",
         "time,data,fromAddress,port\n1.000000,\"say \"\"hi\"\"\n\",x,1\n",
         "doubled quotes inside a field keep the quote state"},
        {"100004dev.csv.part", "", std::string(dataFileHeader(DataFileKind::Development)),
         "nothing written yet: the header comes back from the name"},
        {"100005cal.csv.part", "time,send_ti",
         std::string(dataFileHeader(DataFileKind::Calibration)), "half a header"},
    };
    for (const Case& c : cases) {
        put(day() / c.name, c.part);
    }
    const RecoveryReport report = recoverDataFiles(base);
    EXPECT_TRUE(report.failures.empty());
    EXPECT_EQ(report.recovered.size(), std::size(cases));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        std::string name = c.name;
        // Strips the nine characters of ".csv.part" and keeps any kind suffix: "100002us.csv.part"
        // becomes "100002us_recovered.csv".
        name = name.substr(0, name.size() - std::string(".csv.part").size()) + "_recovered.csv";
        EXPECT_EQ(readFile(day() / name), c.recovered);
        // The ".part" must be gone once its rows are recovered, or a later pass would recover them
        // again.
        EXPECT_FALSE(fs::exists(day() / c.name));
    }
}

// Recovery never overwrites: not an earlier recovered file, not a finished file.
TEST_F(DataRecoveryTest, NeverOverwritesAnExistingFile)
{
    put(day() / "120000_recovered.csv", "earlier\n");
    put(day() / "120000.csv", "finished\n");
    put(day() / "120000.csv.part", "new\n");
    const RecoveryReport first = recoverDataFiles(base);
    ASSERT_EQ(first.recovered.size(), 1u);
    // The plain recovered name is taken, so numbering starts at 2.
    EXPECT_EQ(first.recovered[0], day() / "120000_recovered_2.csv");
    EXPECT_EQ(readFile(day() / "120000_recovered.csv"), "earlier\n");
    EXPECT_EQ(readFile(day() / "120000.csv"), "finished\n");
    EXPECT_EQ(readFile(day() / "120000_recovered_2.csv"), "new\n");

    // The same ".part" name turns up again. Now both the plain name and number 2 exist, so the
    // next free one is 3.
    put(day() / "120000.csv.part", "newer\n");
    EXPECT_EQ(recoverDataFiles(base).recovered.at(0), day() / "120000_recovered_3.csv");
}

// Every date folder is looked at, and a ".part" another tracker is writing right now (it
// holds the lock) is neither touched nor reported.
TEST_F(DataRecoveryTest, AllDaysButNotAFileBeingWritten)
{
    put(day("20250301") / "235959.csv.part", "a\nb");
    const fs::path live = put(day("20250303") / "080000.csv.part", "c\nd");
    // A flock() lock belongs to the open file description, not to the process. A separate open()
    // of this file inside recovery therefore meets the lock as it would another tracker's.
    const int fd = ::open(live.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    // LOCK_NB makes the test fail at once instead of hanging if the lock can't be had.
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);

    const RecoveryReport report = recoverDataFiles(base);
    EXPECT_TRUE(report.failures.empty());
    ASSERT_EQ(report.recovered.size(), 1u);
    EXPECT_EQ(report.recovered[0], day("20250301") / "235959_recovered.csv");
    // Read before the close below, which gives up the lock.
    EXPECT_EQ(readFile(live), "c\nd");
    ::close(fd);

    const std::string text = recoveryText(report);
    EXPECT_NE(text.find("235959_recovered.csv"), std::string::npos) << text;
    EXPECT_TRUE(recoveryText(RecoveryReport{}).empty());
}

TEST_F(DataRecoveryTest, NothingToRecoverWithoutAStore)
{
    // Two ways of having nothing: a base folder that was never created, and one in which no test
    // file was put. Both give an empty report, not a failure.
    EXPECT_TRUE(recoverDataFiles(base / "missing").empty());
    EXPECT_TRUE(recoverDataFiles(base).empty());
}

} // namespace
} // namespace ocu
