// SPDX-License-Identifier: GPL-3.0-or-later
// The settings archive on its own: doubles, version checks, counts.
#include "settings/settings_archive.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <sstream>
#include <string>

#include <boost/archive/basic_archive.hpp>

namespace ocu {
namespace {

// Writes settings records as archive text and reads them back, to check that values survive and
// that files from earlier versions still load. Tests of unchanged text go through write and read
// directly; the others edit the written text first, cutting or replacing elements to imitate
// another file. Reading fills a record that already holds the defaults, so a field whose element
// is absent keeps the value it had. The edits search for the exact text with its tabs and
// newlines, so they depend on the writer's layout.
OcuParam roundTrip(const OcuParam& groups)
{
    std::wstringstream text;
    writeSettingsArchive(text, groups);
    OcuParam back;
    readSettingsArchive(text, back);
    return back;
}

TEST(SettingsArchive, BuildWritesArchiveVersion19)
{
    // Another Boost would change the header; the refusal of newer files keys on 19.
    EXPECT_EQ(boost::archive::BOOST_ARCHIVE_VERSION(),
              boost::archive::library_version_type(kSettingsArchiveVersion));
    std::wstringstream text;
    writeSettingsArchive(text, OcuParam{});
    EXPECT_NE(text.str().find(L"signature=\"serialization::archive\" version=\"19\">"),
              std::wstring::npos);
}

TEST(SettingsArchive, DoublesComeBackBitForBit)
{
    struct Case
    {
        double value;
        const char* why;
    };
    // The values cover the ends of the double range and the places where printing with too few
    // digits would show. 5e-324 is the smallest subnormal, so three times it is the bit pattern 3.
    const Case cases[] = {
        {0.1, "not representable in binary"},
        {1.0 / 3.0, "needs all 17 significant digits"},
        {std::nextafter(1.0, 2.0), "one ulp above 1"},
        {-0.0, "negative zero keeps its sign"},
        {DBL_MAX, "largest finite"},
        {DBL_MIN, "smallest normal"},
        {std::numeric_limits<double>::denorm_min(), "smallest subnormal"},
        {-123456.78901234567, "many digits, negative"},
        {5e-324 * 3, "subnormal with few bits"},
    };
    OcuParam groups;
    int slot = 0;
    for (const Case& c : cases) {
        groups.calibration.map[slot++] = c.value;
    }
    groups.imgProc.pr.rotation_sin = 0.7;
    groups.dac.pupil_amp = 1e-7;
    const OcuParam back = roundTrip(groups);
    // The second loop must start again at slot 0 and run in the same order as the first, because
    // only the position in map ties a value to its case.
    slot = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Bits are compared because == takes -0.0 and 0.0 as equal, so a lost sign would go
        // unnoticed.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(back.calibration.map[slot++]),
                  std::bit_cast<std::uint64_t>(c.value));
    }
    EXPECT_EQ(std::bit_cast<std::uint64_t>(back.imgProc.pr.rotation_sin),
              std::bit_cast<std::uint64_t>(0.7));
    EXPECT_EQ(std::bit_cast<std::uint64_t>(back.dac.pupil_amp), std::bit_cast<std::uint64_t>(1e-7));
}

TEST(SettingsArchive, OlderArchiveVersionIsRead)
{
    std::wstringstream text;
    OcuParam groups;
    groups.nio.tcp_port = 1234;
    writeSettingsArchive(text, groups);
    std::wstring s = text.str();
    // Replaces the first match, the 12 characters of the version attribute in the archive header.
    // If the text were not found, replace would throw on the npos position, so the test cannot
    // pass on an unedited file.
    s.replace(s.find(L"version=\"19\""), 12, L"version=\"18\"");
    std::wstringstream older(s);
    OcuParam back;
    readSettingsArchive(older, back);
    EXPECT_EQ(back.nio.tcp_port, 1234);
}

// The small-pupil switch at the end of the image-processing group: on by default and for
// older files without it, off when the file says so.
TEST(SettingsArchive, SmallPupilSearchSwitchIsReadWhenPresent)
{
    OcuParam groups;
    groups.imgProc.IsSmallPupilSearch = false;
    groups.imgProc.PupilThreshold = 41;
    std::wstringstream text;
    writeSettingsArchive(text, groups);
    const std::wstring written = text.str();
    const std::wstring line = L"\t\t<IsSmallPupilSearch>0</IsSmallPupilSearch>\n";
    const auto at = written.find(line);
    ASSERT_NE(at, std::wstring::npos);
    // The 21 characters are the tab and the group's closing tag, which proves that the switch is
    // the last element of its group. Only there does leaving it out look like an older file.
    EXPECT_EQ(written.compare(at + line.size(), 21, L"\t</ImgProc_Parameter>"), 0);

    const struct
    {
        const wchar_t* replacement;
        bool expected;
        const char* why;
    } cases[] = {
        {L"\t\t<IsSmallPupilSearch>0</IsSmallPupilSearch>\n", false, "off"},
        {L"\t\t<IsSmallPupilSearch>1</IsSmallPupilSearch>\n", true, "on"},
        {L"", true, "an older file without it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Each case edits a fresh copy of the written text, so the position found above stays
        // valid.
        std::wstring file = written;
        file.replace(at, line.size(), c.replacement);
        std::wstringstream in(file);
        OcuParam back; // the defaults, as a load starts from them
        // When the element is present, the field starts at the opposite value, so a reader that
        // skipped it would fail. Without the element the default must stay untouched, since it is
        // the expected result.
        if (c.replacement[0] != L'\0') {
            back.imgProc.IsSmallPupilSearch = !c.expected; // so that only a read sets it
        }
        ASSERT_NO_THROW(readSettingsArchive(in, back));
        EXPECT_EQ(back.imgProc.IsSmallPupilSearch, c.expected);
        EXPECT_EQ(back.imgProc.PupilThreshold, 41);
        EXPECT_EQ(back.camera.StreamBufferCount, groups.camera.StreamBufferCount)
            << "the group after it is read as before";
    }
}

// Elements added at the end of their group: files written before they existed still load,
// with the defaults for them and everything else as stored; a file that has them gives
// their values; anything else in their place is still an error.
TEST(SettingsArchive, ElementsAddedAtTheEndOfAGroupAreReadWhenPresent)
{
    OcuParam groups;
    groups.output.mv_num = 7;
    groups.output.VideoMinFreeMB = 12;
    groups.output.HistoryMemoryMB = 2048;
    groups.dac.pixel_amp = 3.5;
    std::wstringstream text;
    writeSettingsArchive(text, groups);
    const std::wstring written = text.str();
    const std::wstring video = L"\t\t<VideoMinFreeMB>12</VideoMinFreeMB>\n";
    const std::wstring history = L"\t\t<HistoryMemoryMB>2048</HistoryMemoryMB>\n";
    const std::wstring lines = video + history;
    const auto at = written.find(lines);
    ASSERT_NE(at, std::wstring::npos) << "written after Flip, one a line, in this order";
    EXPECT_EQ(written.compare(at + lines.size(), 20, L"\t</Output_Parameter>"), 0);

    const Output_Parameter defaults;
    struct Case
    {
        std::wstring replacement;
        int video; // -1: a read error
        int history;
        const char* why;
    };
    // Each replacement stands in for both lines at once. With only the video line the result is 12
    // and the default history size. A wrongly named element must not pass for an absent one: the
    // reader may skip what is missing, but not what it does not know.
    const Case cases[] = {
        {lines, 12, 2048, "present"},
        {L"", defaults.VideoMinFreeMB, defaults.HistoryMemoryMB, "an older file without both"},
        {video, 12, defaults.HistoryMemoryMB, "a file from before HistoryMemoryMB"},
        {L"\t\t<VideoMinFreeMB>x</VideoMinFreeMB>\n" + history, -1, 0,
         "a value that does not parse"},
        {video + L"\t\t<HistoryMemoryMB>x</HistoryMemoryMB>\n", -1, 0, "nor does this one"},
        {L"\t\t<VideoMinFree>12</VideoMinFree>\n", -1, 0, "another element in its place"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        std::wstring file = written;
        file.replace(at, lines.size(), c.replacement);
        std::wstringstream in(file);
        OcuParam back;
        // After a failed read the contents of back are not checked; only the exception type
        // counts, so the loop goes on to the next case.
        if (c.video < 0) {
            EXPECT_THROW(readSettingsArchive(in, back), SettingsReadError);
            continue;
        }
        ASSERT_NO_THROW(readSettingsArchive(in, back));
        EXPECT_EQ(back.output.VideoMinFreeMB, c.video);
        EXPECT_EQ(back.output.HistoryMemoryMB, c.history);
        EXPECT_EQ(back.output.mv_num, 7);
        EXPECT_EQ(back.dac.pixel_amp, 3.5) << "the groups after it are read as before";
    }
}

// The validation grade's limits came after FixationDuration: a file from before them
// loads with the default limits and the rest of its calibration group.
TEST(SettingsArchive, ValidationLimitsAreReadWhenPresent)
{
    OcuParam groups;
    groups.calibration.FixationDuration = 0.3;
    groups.calibration.ValidationGoodMean = 0.25;
    groups.calibration.ValidationGoodWorst = 0.5;
    groups.calibration.ValidationFairMean = 0.75;
    groups.calibration.ValidationFairWorst = 1.25;
    std::wstringstream text;
    writeSettingsArchive(text, groups);
    const std::wstring written = text.str();
    const auto first = written.find(L"\t\t<ValidationGoodMean>");
    const std::wstring last = L"</ValidationFairWorst>\n";
    const auto end = written.find(last);
    ASSERT_NE(first, std::wstring::npos);
    // The two positions mark one block, from the tabs before the first limit to the start of the
    // last limit's closing tag. The length of that tag and its newline is added below to reach the
    // end of the block.
    ASSERT_NE(end, std::wstring::npos);
    // Followed by the pupil scale's elements, added after them.
    EXPECT_EQ(written.compare(end + last.size(), 24, L"\t\t<PupilScaleMmPerPixel>"), 0);

    std::wstringstream present(written);
    OcuParam back;
    ASSERT_NO_THROW(readSettingsArchive(present, back));
    EXPECT_EQ(back.calibration.ValidationGoodMean, 0.25);
    EXPECT_EQ(back.calibration.ValidationGoodWorst, 0.5);
    EXPECT_EQ(back.calibration.ValidationFairMean, 0.75);
    EXPECT_EQ(back.calibration.ValidationFairWorst, 1.25);

    std::wstring older = written;
    // Cuts only the four limits and leaves the pupil scale's elements after them in place. The
    // load must therefore cope with a gap inside the group, not just with a group that ends early.
    older.erase(first, end + last.size() - first);
    std::wstringstream in(older);
    OcuParam old;
    ASSERT_NO_THROW(readSettingsArchive(in, old));
    // These are the same figures as the limits grade() uses by default, so an older file is graded
    // like a fresh installation.
    EXPECT_EQ(old.calibration.ValidationGoodMean, 0.5);
    EXPECT_EQ(old.calibration.ValidationGoodWorst, 1.0);
    EXPECT_EQ(old.calibration.ValidationFairMean, 1.0);
    EXPECT_EQ(old.calibration.ValidationFairWorst, 1.5);
    EXPECT_EQ(old.calibration.FixationDuration, 0.3);
}

// The pupil scale's elements: a file with them gives them back; a file written before them loads
// with no scale and the 12 mm radius.
TEST(SettingsArchive, PupilScaleElementsRoundTripAndOlderFilesLoadWithoutThem)
{
    OcuParam groups;
    Calibration_Parameter& c = groups.calibration;
    c.FixationDuration = 0.25;
    c.PupilScaleMmPerPixel = 0.1234;
    c.PupilScaleSource = 1;
    c.PupilScaleWidth = 320;
    c.PupilScaleHeight = 240;
    c.PupilScaleBinningH = 2;
    c.PupilScaleBinningV = 2;
    // This number has 14 digits, far beyond what 32 bits hold, so the field and the archive must
    // both keep it as a wider integer.
    c.PupilScaleDate = 20261215123456;
    c.EyeballRadiusMm = 11.5;
    const OcuParam back = roundTrip(groups);
    const Calibration_Parameter& b = back.calibration;
    // Exact comparison is right here, because the archive gives doubles back bit for bit.
    EXPECT_EQ(b.PupilScaleMmPerPixel, 0.1234);
    EXPECT_EQ(b.PupilScaleSource, 1);
    EXPECT_EQ(b.PupilScaleWidth, 320);
    EXPECT_EQ(b.PupilScaleHeight, 240);
    EXPECT_EQ(b.PupilScaleBinningH, 2);
    EXPECT_EQ(b.PupilScaleBinningV, 2);
    EXPECT_EQ(b.PupilScaleDate, 20261215123456);
    EXPECT_EQ(b.EyeballRadiusMm, 11.5);

    std::wstringstream text;
    writeSettingsArchive(text, groups);
    std::wstring file = text.str();
    const auto from = file.find(L"\t\t<PupilScaleMmPerPixel>");
    const auto to = file.find(L"</EyeballRadiusMm>\n");
    ASSERT_NE(from, std::wstring::npos);
    ASSERT_NE(to, std::wstring::npos);
    // Erases whole lines, from the tabs before the first element through the newline after the
    // last, so the group's closing tag follows the element before them directly.
    file.erase(from, to + std::wstring(L"</EyeballRadiusMm>\n").size() - from);
    std::wstringstream in(file);
    OcuParam older;
    ASSERT_NO_THROW(readSettingsArchive(in, older));
    // A scale of 0.0 with source 0 is how a record without a pupil scale looks, while the eyeball
    // radius falls back to a usable 12.0 instead of zero.
    EXPECT_EQ(older.calibration.PupilScaleMmPerPixel, 0.0);
    EXPECT_EQ(older.calibration.PupilScaleSource, 0);
    EXPECT_EQ(older.calibration.PupilScaleDate, 0);
    EXPECT_EQ(older.calibration.EyeballRadiusMm, 12.0);
    // The element before the cut keeps its stored value, so the load did not simply fall back to
    // defaults for the whole group.
    EXPECT_EQ(older.calibration.FixationDuration, 0.25);
}

} // namespace
} // namespace ocu
