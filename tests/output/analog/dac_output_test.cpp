// SPDX-License-Identifier: GPL-3.0-or-later
// DacOutput over the simulated board: code scale, per-frame channels, failure modes,
// opening and closing, and the start-up choice of board.
#include "output/analog/board_choice.h"
#include "output/analog/dac_output.h"
#include "platform/aio/simulated_aio_board.h"
#include "platform/kernel/recording_message_sink.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <ostream>

namespace ocu {
namespace {

using platform::SimulatedAioBoard;
using Codes = std::array<std::int32_t, 4>;

// One row of the scale table: the input volts, the board's resolution, the half-range switch and
// the exact code expected. The text in why is printed only when the comparison fails.
struct CodeCase
{
    double volts;
    int bits;
    bool isHalf;
    std::int32_t code;
    const char* why;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of CodeCase. Without it a failing parameter is printed as raw bytes.
void PrintTo(const CodeCase& c, std::ostream* os)
{
    *os << c.volts << " V, " << c.bits << " bits" << (c.isHalf ? ", half" : "");
}

class DacCodeScale : public ::testing::TestWithParam<CodeCase>
{
};

TEST_P(DacCodeScale, FollowsTheBoardScale)
{
    const CodeCase& c = GetParam();
    // The comparison is exact, because truncating and rounding differ by a single code and a
    // tolerance would hide that.
    EXPECT_EQ(dacCode(c.volts, c.bits, c.isHalf), c.code) << c.why;
}

// The full-range rows follow trunc(volts x maxCode / 20 + maxCode / 2), with maxCode = 2^bits - 1.
// Half mode takes that finished code, shifts it right by one and adds 16383, so its values come
// from an already truncated number: 0 V gives 32767, then 16383 + 16383 = 32766, one below the
// full-range zero code.
INSTANTIATE_TEST_SUITE_P(
    AnalogOutput, DacCodeScale,
    ::testing::Values(
        CodeCase{-10.0, 16, false, 0, "bottom of the range is code 0"},
        CodeCase{+10.0, 16, false, 65535, "top of the range is maxCode"},
        CodeCase{0.0, 16, false, 32767, "32767.5 truncates; rounding would give 32768"},
        CodeCase{5.0, 16, false, 49151, "5 V: trunc(16383.75 + 32767.5)"},
        CodeCase{0.5, 16, false, 34405, "0.5 V: trunc(1638.375 + 32767.5)"},
        CodeCase{0.0, 12, false, 2047, "resolution comes from the board, not a constant"},
        CodeCase{+10.0, 12, false, 4095, "top of a 12-bit board"},
        CodeCase{+10.0, 16, true, 49150, "half mode: 16383 + (65535 >> 1)"},
        CodeCase{-10.0, 16, true, 16383, "half mode: 16383 + (0 >> 1)"},
        CodeCase{0.0, 16, true, 32766, "half mode: 16383 + (32767 >> 1)"},
        CodeCase{25.0, 16, false, 65535, "above the range clamps to +10 V"},
        CodeCase{-1e300, 16, false, 0, "far below the range clamps to -10 V"},
        CodeCase{std::numeric_limits<double>::infinity(), 16, false, 65535, "infinity clamps"},
        CodeCase{std::numeric_limits<double>::quiet_NaN(), 16, false, 32767,
                 "NaN is written as 0 V instead of an undefined conversion"}));

// A frame with a pupil, in pixel output, on a 640 x 480 image.
OutputSample pixelSample(double x, double y)
{
    OutputSample s;
    // A coefYY other than 0 is what marks the frame as having a pupil. Tests that need a frame
    // without one set just this field back to 0 and leave extentX at 10.
    s.pupil.coefYY = 1.0;
    s.pupil.extentX = 10.0;
    s.imageWidth = 640.0;
    s.imageHeight = 480.0;
    s.outMode = 0;
    s.outX = x;
    s.outY = y;
    return s;
}

class DacOutputTest : public ::testing::Test
{
protected:
    // HOLD writes nothing for a frame without a pupil, so a test sees failure writes only after it
    // has chosen another mode itself.
    DacOutputTest() { params.failuremode = L"HOLD"; }

    // Opens the only board and forgets the parking write.
    DacOutput& openedDac()
    {
        dac = std::make_unique<DacOutput>(board, params, messages);
        // EXPECT rather than ASSERT, since the ASSERT macros return without a value and cannot be
        // used in a function that returns a reference.
        EXPECT_TRUE(dac->openBoard(0));
        // Opening a board writes the zero code once. Taking the count here lets writesSinceOpen()
        // report only what the test itself caused.
        parkedWrites = board.output(0).writeCount;
        return *dac;
    }

    Codes lastCodes() const { return board.output(0).codes; }
    std::int64_t writesSinceOpen() const { return board.output(0).writeCount - parkedWrites; }

    // The order of these members matters: they are destroyed in reverse, so dac goes first, and
    // the parking write in its destructor still reaches a living board. Declaring dac above board
    // would break that.
    SimulatedAioBoard board;
    Dac_Parameter params;
    testing::RecordingMessageSink messages;
    std::unique_ptr<DacOutput> dac;
    std::int64_t parkedWrites = 0;
};

TEST_F(DacOutputTest, OpeningConfiguresInOrderAndParksAtZero)
{
    dac = std::make_unique<DacOutput>(board, params, messages);
    ASSERT_EQ(dac->boardCount(), 1);
    // Constructing DacOutput already lists the boards, which makes calls of its own. Remembering
    // the length of the log here lets the test compare only the part that openBoard() adds.
    const auto before = board.calls().size();
    ASSERT_TRUE(dac->openBoard(0));

    const auto calls = board.calls();
    const std::vector<std::string> opened(calls.begin() + static_cast<std::ptrdiff_t>(before),
                                          calls.end());
    // The whole list is compared, so an added, dropped or reordered call fails the test. The
    // parking write does not appear among these entries, which is why it is checked through
    // writeCount and the codes below.
    const std::vector<std::string> expected = {"AioInit AIO000",
                                               "AioGetAoResolution 1",
                                               "AioSetAoRangeAll 1, 0",
                                               "AioSetAoTransferMode 1, 0",
                                               "AioSetAoMemoryType 1, 0",
                                               "AioSetAoClockType 1, 0",
                                               "AioSetAoSamplingClock 1, 10.0",
                                               "AioSetAoChannels 1, 4",
                                               "AioSetAoStartTrigger 1, 0",
                                               "AioSetAoStopTrigger 1, 0"};
    EXPECT_EQ(opened, expected);
    EXPECT_EQ(dac->resolution(), 16);
    EXPECT_EQ(dac->maxCode(), 65535);
    EXPECT_EQ(board.output(0).writeCount, 1);
    EXPECT_EQ(lastCodes(), (Codes{32767, 32767, 32767, 32767}));
    EXPECT_TRUE(messages.shown().empty());
}

TEST_F(DacOutputTest, PixelOutputCentresClampsAndSaturates)
{
    // pixel_h = pixel_v = 50 and pixel_amp = 10 are the defaults.
    DacOutput& out = openedDac();
    // The zero position of 50 is a percentage of the image size: half of 640 x 480 is (320, 240),
    // so both offsets are 0 and the codes are trunc(32767.5).
    out.writeSample(pixelSample(320, 240));
    EXPECT_EQ(lastCodes()[0], 32767) << "the 0 V position is the image centre";
    EXPECT_EQ(lastCodes()[1], 32767);
    out.writeSample(pixelSample(420, 240));
    EXPECT_EQ(lastCodes()[0], 65535) << "100 px right at 10 px/V is +10 V";
    out.writeSample(pixelSample(520, 240));
    EXPECT_EQ(lastCodes()[0], 65535) << "200 px right clamps to +10 V";
    // (40 - 240) / 10 = -20 V, which clamps to -10 V and so to code 0.
    out.writeSample(pixelSample(320, 40));
    EXPECT_EQ(lastCodes()[1], 0) << "y runs the same way as the image's, down is positive";
    EXPECT_EQ(writesSinceOpen(), 4);
}

TEST_F(DacOutputTest, AngleOutputsUseTheirOwnZeroAndAmplitude)
{
    // The two angle units get different zeros and amplitudes, so that a mix-up between the cam_
    // and obj_ settings changes the codes.
    params.cam_h = 0.0;
    params.cam_amp = 6.0;
    params.obj_h = 10.0;
    params.obj_v = -10.0;
    params.obj_amp = 2.0;
    DacOutput& out = openedDac();

    OutputSample s = pixelSample(30.0, 0.0);
    s.outMode = 1;
    out.writeSample(s);
    EXPECT_EQ(lastCodes()[0], 49151) << "30 degrees at 6 deg/V is 5 V";
    EXPECT_EQ(lastCodes()[1], 32767);

    s.outMode = 2;
    // With the camera settings the same 20 degrees would give 20 / 6, about 3.33 V, and a clearly
    // different code. The y value equals obj_v and therefore has to come out at 0 V.
    s.outX = 20.0; // (20 - 10) / 2 = 5 V
    s.outY = -10.0;
    out.writeSample(s);
    EXPECT_EQ(lastCodes()[0], 49151) << "object angles use obj_h and obj_amp, not cam_*";
    EXPECT_EQ(lastCodes()[1], 32767);
}

TEST_F(DacOutputTest, PupilAndEyeOpenChannels)
{
    params.pupil = 0.0;
    params.pupil_amp = 32.0;
    DacOutput& out = openedDac();

    OutputSample s = pixelSample(320, 240);
    s.outPupil = 16.0;
    s.outOpenRatio = 0.0;
    out.writeSample(s);
    // The tolerance is one code step, 20 V / 65535 or about 0.0003 V, because truncation can lose
    // nearly a whole step: 0.5 V becomes code 34405, which reads back as about 0.4997 V.
    EXPECT_NEAR(board.volts(0)[2], 0.5, 20.0 / 65535) << "16 px at 32 px/V";
    EXPECT_EQ(lastCodes()[3], 32767) << "ratio 0 is the zero code";

    struct RatioCase
    {
        double ratio;
        std::int32_t code;
        const char* why;
    };
    // This channel adds a truncated offset to the zero code 32767 instead of truncating the sum.
    // Ratio 1 gives trunc(16383.75) = 16383, and ratio 2 gives trunc(32767.5) = 32767. Full scale
    // here is therefore 65534, one below maxCode, and larger ratios stay at that value.
    for (const RatioCase& c :
         {RatioCase{1.0, 32767 + 16383, "half way: trunc(100 x 65535 / 400)"},
          RatioCase{2.0, 32767 + 32767, "ratio 2 is full scale"},
          RatioCase{75.0, 32767 + 32767, "an open eye (per cent) saturates"},
          RatioCase{-50.0, 0, "a corrupt negative ratio stays on the scale"}}) {
        SCOPED_TRACE(c.why);
        s.outOpenRatio = c.ratio;
        out.writeSample(s);
        EXPECT_EQ(lastCodes()[3], c.code);
    }
}

TEST_F(DacOutputTest, HalfModeMapsAllFourChannels)
{
    params.IsHalf = true;
    DacOutput& out = openedDac();
    OutputSample s = pixelSample(420, 240); // x at +10 V, y at 0 V
    s.outPupil = -1e9;                      // -10 V
    s.outOpenRatio = 0.0;
    out.writeSample(s);
    // By channel: +10 V is 16383 + 32767, 0 V is 16383 + 16383, the pupil size clamped to -10 V is
    // 16383 + 0, and ratio 0 is halved from 32767 just as the 0 V position is.
    EXPECT_EQ(lastCodes(), (Codes{49150, 32766, 16383, 32766}));
}

TEST_F(DacOutputTest, FailureModesForFramesWithoutPupil)
{
    struct ModeCase
    {
        const wchar_t* mode;
        bool isHalf;
        bool writes;
        std::int32_t code;
        const char* why;
    };
    // For the rows that write nothing the code column is not used; the loop compares with the
    // codes of the previous sample instead.
    const ModeCase cases[] = {
        {L"HOLD", false, false, 0, "HOLD keeps the last values"},
        {L"Zero", false, false, 0, "texts are case-sensitive: unknown means HOLD"},
        {L"ZERO", false, true, 32767, "ZERO parks at the zero code"},
        {L"ZERO", true, true, 32767, "ZERO ignores half mode: it is 0 V in both ranges"},
        {L"MAX", false, true, 65535, "MAX is full scale"},
        {L"MAX", true, true, 49150, "MAX in half mode is +5 V"},
        {L"MIN", false, true, 0, "MIN is code 0"},
        {L"MIN", true, true, 16383, "MIN in half mode is -5 V"},
    };
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(c.why);
        params.failuremode = c.mode;
        params.IsHalf = c.isHalf;
        // Each row gets its own board and output, so write counts and held codes do not carry over
        // from the row before. The board is declared first because the output writes to it once
        // more when destroyed.
        SimulatedAioBoard fresh;
        DacOutput out(fresh, params, messages);
        ASSERT_TRUE(out.openBoard(0));
        out.writeSample(pixelSample(420, 240)); // a real value first, to see HOLD keep it
        const auto before = fresh.output(0);

        // The position is far from the centre, and only coefYY says that there is no pupil. If the
        // detector's flag were ignored, the pupil and ratio channels would not match the expected
        // level in the MAX and MIN rows.
        OutputSample noPupil = pixelSample(100, 100);
        noPupil.pupil.coefYY = 0.0;
        out.writeSample(noPupil);
        const auto after = fresh.output(0);
        if (c.writes) {
            EXPECT_EQ(after.writeCount, before.writeCount + 1);
            EXPECT_EQ(after.codes, (Codes{c.code, c.code, c.code, c.code}));
        } else {
            EXPECT_EQ(after.writeCount, before.writeCount);
            EXPECT_EQ(after.codes, before.codes);
        }
    }
}

TEST_F(DacOutputTest, FailureModeChangeAppliesAtOnce)
{
    DacOutput& out = openedDac();
    out.writeSample(pixelSample(420, 240));
    params.failuremode = L"ZERO"; // what the dialog does when "ZERO" is picked
    // This writes the level without waiting for a frame. The later change to MAX is made without
    // this call, to show that the settings are read again at each write and not copied when the
    // output is constructed.
    out.writeFailureLevel();
    EXPECT_EQ(lastCodes(), (Codes{32767, 32767, 32767, 32767}));
    params.failuremode = L"MAX";
    OutputSample noPupil = pixelSample(0, 0);
    noPupil.pupil.coefYY = 0.0;
    out.writeSample(noPupil);
    EXPECT_EQ(lastCodes(), (Codes{65535, 65535, 65535, 65535}))
        << "the next frame without pupil uses the new mode";
}

TEST_F(DacOutputTest, UnknownOutputUnitWritesNothing)
{
    DacOutput& out = openedDac();
    out.writeSample(pixelSample(420, 240));
    const auto before = board.output(0);
    OutputSample s = pixelSample(320, 240);
    // Units 0, 1 and 2 are the known ones. The sample has a pupil and lies at the image centre, so
    // a write would replace the 65535 held on the first channel and be noticed.
    s.outMode = 3;
    out.writeSample(s);
    EXPECT_EQ(board.output(0).writeCount, before.writeCount);
    EXPECT_EQ(board.output(0).codes, before.codes);
}

TEST_F(DacOutputTest, NanPositionIsWrittenAsZeroVolts)
{
    // A NaN reaching the float-to-int conversion is undefined behaviour.
    DacOutput& out = openedDac();
    OutputSample s = pixelSample(std::numeric_limits<double>::quiet_NaN(), 420);
    // The fixture's mode is HOLD, so if this frame counted as having no pupil nothing would be
    // written. The single write counted below shows that it took the path for a found pupil.
    s.pupil.coefYY = std::numeric_limits<double>::quiet_NaN(); // NaN is "not 0": a pupil
    out.writeSample(s);
    EXPECT_EQ(writesSinceOpen(), 1);
    EXPECT_EQ(lastCodes()[0], 32767);
}

TEST_F(DacOutputTest, ClosedOutputWritesNothing)
{
    dac = std::make_unique<DacOutput>(board, params, messages);
    // With HOLD the failure call would write nothing even on an open board. ZERO makes sure that
    // only the closed state can keep the count at 0.
    params.failuremode = L"ZERO";
    dac->writeSample(pixelSample(420, 240));
    dac->writeFailureLevel();
    EXPECT_EQ(board.output(0).writeCount, 0);
}

TEST_F(DacOutputTest, BoardThatCannotBeOpenedShowsTheErrorAndStaysClosed)
{
    SimulatedAioBoard two({{.name = "AIO000"}, {.name = "AIO001"}});
    DacOutput out(two, params, messages);
    ASSERT_EQ(out.boardCount(), 2);
    ASSERT_TRUE(out.openBoard(0));

    // The refusal is switched on after construction, because a board that cannot be opened during
    // the listing would not be in the list and could not be chosen.
    two.setRefusesInit(1, true);
    EXPECT_FALSE(out.openBoard(1));
    EXPECT_FALSE(out.isOpen());
    EXPECT_FALSE(two.output(0).open) << "the previous board is closed before the attempt";
    const auto boxes = messages.shown();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "ERROR");
    EXPECT_EQ(boxes[0].text, "DAConvert Error");
    EXPECT_EQ(boxes[0].owner, nullptr);
    EXPECT_EQ(boxes[0].buttons, platform::MessageButtons::Ok);

    // The baseline is taken after the failed attempt, so it already includes any writes made while
    // opening and closing the first board.
    const auto writes = two.output(0).writeCount + two.output(1).writeCount;
    out.writeSample(pixelSample(420, 240));
    EXPECT_EQ(two.output(0).writeCount + two.output(1).writeCount, writes);

    two.setRefusesInit(1, false);
    EXPECT_TRUE(out.openBoard(1)) << "another attempt after a failure succeeds";
    EXPECT_EQ(two.output(1).codes, (Codes{32767, 32767, 32767, 32767}));
}

TEST_F(DacOutputTest, DestructionParksAtZeroAndCloses)
{
    DacOutput& out = openedDac();
    out.writeSample(pixelSample(420, 40));
    // Checks that the output has really left the zero code; otherwise the parking check after
    // reset() would pass without a parking write.
    ASSERT_NE(lastCodes()[0], 32767);
    dac.reset();
    EXPECT_EQ(lastCodes(), (Codes{32767, 32767, 32767, 32767}));
    EXPECT_FALSE(board.output(0).open);
}

TEST_F(DacOutputTest, ResolutionComesFromTheBoard)
{
    SimulatedAioBoard twelve({{.name = "AIO012", .resolutionBits = 12}});
    DacOutput out(twelve, params, messages);
    ASSERT_TRUE(out.openBoard(0));
    EXPECT_EQ(out.maxCode(), 4095);
    // The zero code follows the resolution: trunc(4095 / 2) = 2047, not the 32767 of a 16-bit
    // board.
    EXPECT_EQ(twelve.output(0).codes, (Codes{2047, 2047, 2047, 2047}));
    out.writeSample(pixelSample(420, 240));
    EXPECT_EQ(twelve.output(0).codes[0], 4095);
}

TEST(DacBoardEnumeration, ListsOpenableBoardsWithFourChannelsAmongTheFirstFour)
{
    SimulatedAioBoard board({
        {.name = "AIO000", .type = "A4", .channels = 4},
        {.name = "AIO001", .type = "B2", .channels = 2},       // too few
        {.name = "AIO002", .type = "C8", .refusesInit = true}, // cannot open
        {.name = "AIO003", .type = "D8", .channels = 8},
        {.name = "AIO004", .type = "E4", .channels = 4}, // index 4 is never asked
    });
    Dac_Parameter params;
    testing::RecordingMessageSink messages;
    DacOutput out(board, params, messages);
    ASSERT_EQ(out.boardCount(), 2);
    EXPECT_EQ(out.boardLabel(0), L"AIO000 A4");
    EXPECT_EQ(out.boardLabel(1), L"AIO003 D8");
    EXPECT_EQ(out.boards()[1].maxChannels, 8);
    // The result is a position in the filtered list, not the device's index: AIO003 is device 3
    // but the second board listed.
    EXPECT_EQ(out.findBoard(L"AIO003 D8"), 1);
    EXPECT_EQ(out.findBoard(L"AIO003"), -1) << "the whole label must match";
    // All five devices are checked, including the two that were skipped after a failed condition
    // and the fifth that was not asked.
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_FALSE(board.output(i).open) << "enumeration closes every board it opened";
    }
    EXPECT_TRUE(messages.shown().empty());
}

TEST(DacBoardEnumeration, ChannelQueryFailureSkipsTheBoard)
{
    SimulatedAioBoard board({{.name = "AIO000", .failsChannelQuery = true}, {.name = "AIO001"}});
    Dac_Parameter params;
    testing::RecordingMessageSink messages;
    DacOutput out(board, params, messages);
    ASSERT_EQ(out.boardCount(), 1);
    EXPECT_EQ(out.boards()[0].name, L"AIO001");
    // A board dropped because its channel query failed must be closed as well, not only those that
    // make the list.
    EXPECT_FALSE(board.output(0).open);
}

TEST(DacBoardChoice, StoredLabelOrFirstBoard)
{
    SimulatedAioBoard board({{.name = "AIO000", .type = "X"}, {.name = "AIO001", .type = "Y"}});
    testing::RecordingMessageSink messages;
    Dac_Parameter params;
    DacOutput out(board, params, messages);

    params.name = L"AIO001";
    params.model = L"Y";
    EXPECT_EQ(chooseStartupBoard(out, params), 1);
    EXPECT_EQ(params.name, L"AIO001");

    // The defaults ("DAC_BOARD_001", "1608") match no board.
    params = Dac_Parameter{};
    // When nothing matches, the first board is chosen and its name and model are stored in the
    // settings, replacing the ones that did not match.
    EXPECT_EQ(chooseStartupBoard(out, params), 0);
    EXPECT_EQ(params.name, L"AIO000");
    EXPECT_EQ(params.model, L"X");

    params.name = L"AIO001";
    params.model = L"X"; // a name and model of two different boards
    // Name and model are matched together as one label. "AIO001 X" belongs to no board, so the
    // choice falls back to the first instead of following the name alone.
    EXPECT_EQ(chooseStartupBoard(out, params), 0);
    EXPECT_EQ(params.name, L"AIO000");

    EXPECT_TRUE(pickBoard(out, params, 1));
    EXPECT_EQ(params.name, L"AIO001");
    EXPECT_EQ(params.model, L"Y");
    EXPECT_TRUE(board.output(1).open);
    EXPECT_FALSE(board.output(0).open);
}

TEST(DacBoardChoice, NoBoardLeavesTheSettingsAlone)
{
    // The empty list is spelled out because a default-constructed simulated board offers one
    // device.
    SimulatedAioBoard none(std::vector<SimulatedAioBoard::Device>{});
    testing::RecordingMessageSink messages;
    Dac_Parameter params;
    DacOutput out(none, params, messages);
    // With no first board to fall back on the result is -1, and the settings keep their values, so
    // a stored choice is not overwritten while no board is present.
    EXPECT_EQ(chooseStartupBoard(out, params), -1);
    EXPECT_FALSE(openStartupBoard(out, params));
    EXPECT_EQ(params.name, L"DAC_BOARD_001");
    EXPECT_EQ(params.model, L"1608");
    EXPECT_TRUE(messages.shown().empty()) << "no board is not an error";
}

} // namespace
} // namespace ocu
