// SPDX-License-Identifier: GPL-3.0-or-later
// The ocumetra-detect tool: options, PGM reading and the CSV it prints.
#include "apps/detect/detect_tool.h"
#include "apps/detect/pgm_image.h"

#include "tests/support/child_process.h"
#include "tests/support/loopback_and_files.h"
#include "tests/support/synthetic_images.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace ocu {
namespace {

namespace fs = std::filesystem;

// Builds a file body from a header plus the given number of NUL bytes, which stand for pixel data.
// The count is explicit because a string literal holding NUL characters would be cut at the first
// one when converted to std::string.
std::string withZeros(std::string header, std::size_t zeros)
{
    header.append(zeros, '\0');
    return header;
}

// Each test works in its own folder. run() fills out and err, and rows() parses what out holds, so
// a test has to copy the rows it needs before it calls run() again.
class DetectTool : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The test's name is part of the folder name, so tests of this fixture can use the same
        // file names without overwriting each other's images.
        dir = fs::temp_directory_path() /
              ("ocu_detect_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
               "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // An eye image: pupil radius 18 at (cx, cy) in an iris surround, a 5 x 5 reflection
    // centred 5 pixels right of it; or a closed eye (bright) when open is false.
    std::string writeEye(const std::string& name, double cx, double cy, bool open = true)
    {
        FrameRecord rec;
        // A closed eye is this flat grey of 150 alone; cx and cy are then unused. An open one has
        // a surround of 60 with a pupil of 20 drawn on it.
        testing::makeImage(rec, 120, 90, open ? 60 : 150);
        if (open) {
            testing::fillDisc(rec, cx, cy, 18.0, 20);
            // The corners are cut to whole pixels and the far edge is exclusive. For cx = 55.4 the
            // spot covers columns 58 to 62, so its centre is at x = 60 rather than 60.4.
            testing::fillRect(rec, static_cast<int>(cx) + 3, static_cast<int>(cy) - 2,
                              static_cast<int>(cx) + 8, static_cast<int>(cy) + 3, 255);
        }
        const std::string path = (dir / name).string();
        // EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot
        // be used in a function that returns a string.
        EXPECT_TRUE(writePgm(path, 120, 90, rec.image.pixels.get()));
        return path;
    }

    std::string writeRaw(const std::string& name, const std::string& bytes)
    {
        const std::string path = (dir / name).string();
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before the caller gets its path.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    // Runs the tool inside the test process and returns its exit status. The argument pointers
    // refer to the strings in args, which outlive the call.
    int run(const std::vector<std::string>& args)
    {
        std::vector<const char*> argv{"ocumetra-detect"};
        for (const std::string& a : args) {
            argv.push_back(a.c_str());
        }
        // Both streams are emptied first, so checks after a run never see text from an earlier one
        // in the same test.
        out.str("");
        err.str("");
        return detectMain(static_cast<int>(argv.size()), argv.data(), out, err);
    }

    // Splits the last run's output at every comma and knows nothing of quotes, so it suits only
    // paths without commas. Row 0 is the CSV header.
    std::vector<std::vector<std::string>> rows() const
    {
        std::vector<std::vector<std::string>> table;
        std::istringstream lines(out.str());
        std::string line;
        while (std::getline(lines, line)) {
            std::vector<std::string> cells;
            std::istringstream fields(line);
            std::string cell;
            while (std::getline(fields, cell, ',')) {
                cells.push_back(cell);
            }
            table.push_back(cells);
        }
        return table;
    }

    fs::path dir;
    std::ostringstream out;
    std::ostringstream err;
};

TEST_F(DetectTool, PrintsHeaderAndOneRowPerImage)
{
    const std::string open = writeEye("open.pgm", 55.4, 47.2);
    const std::string closed = writeEye("closed.pgm", 0, 0, false);
    ASSERT_EQ(run({open, closed}), 0) << err.str();
    const auto table = rows();
    ASSERT_EQ(table.size(), 3u);
    // The whole header line is compared, as the tests here address cells by position: 1 is
    // pupil_found, 2 and 3 the pupil centre, 10 cr_found.
    EXPECT_EQ(out.str().substr(0, out.str().find('\n')),
              "file,pupil_found,pupil_x,pupil_y,pupil_major,pupil_minor,pupil_minor_slope,"
              "edge_coverage,vertical_coverage,open_ratio,cr_found,cr_x,cr_y,cr_width,"
              "cr_height,micros");
    ASSERT_EQ(table[1].size(), 16u);
    EXPECT_EQ(table[1][0], open);
    EXPECT_EQ(table[1][1], "1");
    EXPECT_NEAR(std::stod(table[1][2]), 55.4, 0.5);
    EXPECT_NEAR(std::stod(table[1][3]), 47.2, 0.5);
    // The disc has radius 18, so 16.9 to 18.1 is accepted; a diameter near 36 would fail.
    EXPECT_NEAR(std::stod(table[1][4]), 17.5, 0.6) << "semi-axes, not diameters";
    EXPECT_EQ(table[1][10], "1");
    EXPECT_NEAR(std::stod(table[1][11]), 60.0, 0.5);
    // The time taken differs from run to run, so only its sign can be checked.
    EXPECT_GE(std::stod(table[1][15]), 0.0);
    EXPECT_EQ(table[2][0], closed);
    EXPECT_EQ(table[2][1], "0");
    EXPECT_EQ(table[2][10], "0");
    // A row without a pupil still carries a number in the coordinate cells; std::stod would throw
    // on an empty one.
    EXPECT_EQ(std::stod(table[2][2]), 0.0);
}

TEST_F(DetectTool, BadFilesAreReportedAndSkipped)
{
    const std::string good = writeEye("good.pgm", 55.4, 47.2);
    struct Case
    {
        std::string path;
        const char* why;
    };
    // Each file is meant to fail for one reason. The 16-bit image has all its 2 x 2 x 2 = 8 bytes,
    // so its depth is what gets it refused, while the truncated one has 10 of its 16.
    const Case cases[] = {
        {(dir / "missing.pgm").string(), "missing file"},
        {writeRaw("ascii.pgm", "P2\n3 3\n255\n0 0 0 0 0 0 0 0 0\n"), "ASCII PGM"},
        {writeRaw("wide.pgm", withZeros("P5\n2 2\n65535\n", 8)), "16-bit PGM"},
        {writeRaw("short.pgm", withZeros("P5\n4 4\n255\n", 10)), "truncated"},
        {writeRaw("junk.pgm", "P5\nfour 4\n255\n"), "malformed header"},
        {writeRaw("ppm.ppm", "P6\n1 1\n255\nabc"), "colour image"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(run({c.path, good}), 2);
        EXPECT_NE(err.str().find(c.path), std::string::npos) << err.str();
        const auto table = rows();
        ASSERT_EQ(table.size(), 2u) << "header and the good file only";
        EXPECT_EQ(table[1][0], good);
    }
}

// Fault: a folder among the inputs threw out of the reader (exit 134, the rows already
// computed lost), and /dev/zero was read until memory ran out. Every bad input is now
// reported, skipped, and the run ends with status 2 after the good files.
TEST_F(DetectTool, FoldersDevicesAndPipesAreRefusedAndTheRunGoesOn)
{
    const std::string good = writeEye("good.pgm", 55.4, 47.2);
    const std::string pipe = (dir / "pipe.pgm").string();
    // ASSERT, because without the pipe the case below would merely test a missing file.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    struct Case
    {
        std::string path;
        const char* why;
    };
    // The huge header uses 65536 for both sides, the largest value the reader's width and height
    // limits let through, so the refusal has to come from comparing the declared size with the
    // file.
    const Case cases[] = {
        {dir.string(), "a folder"},
        {"/dev/zero", "a device that never ends"},
        {pipe, "a pipe nobody writes: opening it would wait for ever"},
        {writeRaw("huge.pgm", withZeros("P5\n65536 65536\n255\n", 16)),
         "header declares 4 GiB, the file holds 16 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // The bad input stands between two good ones, which shows that earlier rows are kept and
        // later files are still processed.
        EXPECT_EQ(run({good, c.path, good}), 2);
        EXPECT_NE(err.str().find(c.path), std::string::npos) << err.str();
        const auto table = rows();
        ASSERT_EQ(table.size(), 3u) << "header and both good files";
        EXPECT_EQ(table[1][1], "1");
        EXPECT_EQ(table[2][1], "1");
    }
}

// Fault: a 15-byte header declaring width 65537 was reported as "PGM header longer than
// 65536 bytes". Each header fault is named for what it is.
TEST_F(DetectTool, HeaderFaultsAreNamedForWhatTheyAre)
{
    struct Case
    {
        std::string bytes;
        const char* message;
    };
    // The numeric cases lie one past their limits. The 70000 bytes that follow some headers exceed
    // the 65536-byte header limit, so a reader that mistook one fault for the other would give the
    // wrong message.
    const Case cases[] = {
        {withZeros("P5\n65537 2\n255\n", 70000), "PGM width above 65536"},
        {withZeros("P5\n2 65537\n255\n", 70000), "PGM height above 65536"},
        {withZeros("P5\n2 2\n65536\n", 16), "PGM maximum value above 65535"},
        {std::string("P5\n").append(70000, ' '), "PGM header longer than 65536 bytes"},
        {"P5\n4 4", "PGM header cut short"},
        {"P5\nfour 4\n255\n", "malformed PGM header"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        std::string error;
        // The counter gives each case its own file, such as 0header.pgm.
        EXPECT_FALSE(readPgm(writeRaw(std::to_string(n++) + "header.pgm", c.bytes), error));
        EXPECT_EQ(error, c.message);
    }
}

TEST_F(DetectTool, ReadsNoMoreThanTheHeaderDeclares)
{
    // Trailing bytes after the declared pixels are not pixels.
    std::string bytes = withZeros("P5\n3 2\n255\n", 6);
    bytes.append("trailing garbage");
    std::string error;
    const auto image = readPgm(writeRaw("trail.pgm", bytes), error);
    ASSERT_TRUE(image) << error;
    EXPECT_EQ(image->pixels.size(), 6u);
    // Decoding the same bytes from memory must give the same six pixels as reading the file.
    const auto decoded = decodePgm(bytes, error);
    ASSERT_TRUE(decoded) << error;
    EXPECT_EQ(decoded->pixels, image->pixels);
}

// The program itself, its standard output a pipe: the rows before and after a bad input
// reach the reader and the exit status is 2, not an abort.
TEST_F(DetectTool, ProgramKeepsRowsAndExitsWithTwoOnABadInput)
{
    const std::string a = writeEye("a.pgm", 55.4, 47.2);
    const std::string b = writeEye("b.pgm", 50.0, 45.0);
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    // The folder between the two images is the bad input.
    testing::ChildProcess tool(testing::ChildOptions({OCU_DETECT_BINARY, a, dir.string(), b})
                                   .out(testing::ChildStream::toDescriptor(fds[1]))
                                   .err(testing::ChildStream::toFile("/dev/null")));
    ::close(fds[1]);
    ASSERT_TRUE(tool.running());
    // Reading comes before waiting, so the child cannot block on a full pipe. End of file arrives
    // only once no write end is open, which is why this process closes its own first.
    const std::string text = testing::readToEnd(fds[0]);
    ::close(fds[0]);
    // The leading newline ties the match to the start of a row, and the 1 after the path means a
    // pupil was found.
    EXPECT_NE(text.find("\n" + a + ",1,"), std::string::npos) << text;
    EXPECT_NE(text.find("\n" + b + ",1,"), std::string::npos) << text;
    EXPECT_EQ(tool.waitOrKill(std::chrono::seconds(60)), 2) << text;
}

TEST_F(DetectTool, BadOptionsExitWithTwo)
{
    const std::string good = writeEye("good.pgm", 55.4, 47.2);
    // Covers values out of range or not numeric, a missing value, too few and too many rectangle
    // numbers, an unknown option and no arguments at all.
    const std::vector<std::vector<std::string>> cases = {
        {"--threshold", "300", good},
        {"--threshold", "x", good},
        {"--threshold"},
        {"--roi", "1,2,3", good},
        {"--roi", "1,2,3,4,5", good},
        {"--repeat", "0", good},
        {"--colour", good},
        {},
    };
    for (const auto& args : cases) {
        // The empty case has no args[0] to name.
        SCOPED_TRACE(args.empty() ? "no arguments" : args[0]);
        EXPECT_EQ(run(args), 2);
        EXPECT_NE(err.str().find("ocumetra-detect:"), std::string::npos);
        EXPECT_EQ(out.str(), "") << "no CSV on a bad command line";
    }
}

TEST_F(DetectTool, OptionsReachTheDetector)
{
    const std::string eye = writeEye("eye.pgm", 55.4, 47.2);
    struct Case
    {
        std::vector<std::string> args;
        const char* pupil;
        const char* cr;
        const char* why;
    };
    // The pupil spans about x 37 to 73 and y 29 to 65. The first rectangle starts at x = 80 and
    // misses it; the second encloses it. Threshold 36 lies between the pupil's 20 and the
    // surround's 60.
    const Case cases[] = {
        {{"--threshold", "15", eye}, "0", "0", "pupil grey 20 is above threshold 15"},
        {{"--reflection-threshold", "255", "--threshold", "36", eye},
         "1",
         "1",
         "spot of 255 still reaches R = 255"},
        {{"--roi", "80,1,119,89", eye}, "0", "0", "rectangle beside the pupil"},
        {{"--roi", "20,10,100,85", eye}, "1", "1", "rectangle around it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Finding no pupil is a result, not an error, so the status is 0 in every case.
        ASSERT_EQ(run(c.args), 0) << err.str();
        const auto table = rows();
        ASSERT_EQ(table.size(), 2u);
        EXPECT_EQ(table[1][1], c.pupil);
        EXPECT_EQ(table[1][10], c.cr);
    }
}

TEST_F(DetectTool, SequenceTracksAndRepeatGivesTheSameRow)
{
    // Consecutive frames of a moving eye with a closed frame in between: results equal
    // those of independent detection within rounding, and repeating changes nothing.
    std::vector<std::string> files;
    const char* names[4] = {"f0.pgm", "f1.pgm", "f2.pgm", "f3.pgm"};
    for (int k = 0; k < 4; ++k) {
        // The centre moves by (1, 0.5) per frame, and frame 2 is the closed one, so tracking has
        // to find the pupil again at (53, 46.5) in frame 3.
        files.push_back(writeEye(names[k], 50.0 + k, 45.0 + 0.5 * k, k != 2));
    }
    std::vector<std::string> args = {"--sequence", "--repeat", "3"};
    args.insert(args.end(), files.begin(), files.end());
    ASSERT_EQ(run(args), 0) << err.str();
    const auto sequence = rows();
    ASSERT_EQ(run(files), 0);
    const auto independent = rows();
    // One header and four rows: repeating three times adds none.
    ASSERT_EQ(sequence.size(), 5u);
    for (std::size_t r = 1; r < 5; ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(sequence[r][1], independent[r][1]);
        // Coordinates are compared only where a pupil was found; the flag itself must agree in
        // every row.
        if (sequence[r][1] == "1") {
            EXPECT_NEAR(std::stod(sequence[r][2]), std::stod(independent[r][2]), 0.05);
            EXPECT_NEAR(std::stod(sequence[r][3]), std::stod(independent[r][3]), 0.05);
        }
    }
    // Row 3 is frame 2, since the header takes row 0.
    EXPECT_EQ(sequence[3][1], "0") << "closed frame";
}

TEST_F(DetectTool, FileNamesWithCommasAreQuoted)
{
    const std::string eye = writeEye("a,b.pgm", 55.4, 47.2);
    ASSERT_EQ(run({eye}), 0);
    // The raw text is searched because rows() would split the quoted path at its comma.
    EXPECT_NE(out.str().find("\"" + eye + "\",1,"), std::string::npos) << out.str();
}

} // namespace
} // namespace ocu
