// SPDX-License-Identifier: GPL-3.0-or-later
// The union of analog-output backends and the library of this build.
#include "output/analog/board_choice.h"
#include "platform/aio/aio_backends.h"
#include "platform/aio/simulated_aio_board.h"
#include "platform/kernel/recording_message_sink.h"

#include <gtest/gtest.h>

namespace ocu {
namespace {

using platform::AioBackendUnion;
using platform::SimulatedAioBoard;

TEST(AioBackendUnion, ListsBackendsInOrderAndKeepsHandlesApart)
{
    // Catches an index or handle that is not translated to the right backend: a write
    // for the second backend's board would land on the first's.
    auto real = std::make_unique<SimulatedAioBoard>(std::vector<SimulatedAioBoard::Device>{
        {.name = "REAL0", .type = "R"}, {.name = "REAL1", .type = "R"}});
    auto simulated = std::make_unique<SimulatedAioBoard>();
    SimulatedAioBoard& realBoards = *real;
    SimulatedAioBoard& simBoard = *simulated;
    std::vector<std::unique_ptr<platform::AioLibrary>> members;
    members.push_back(std::move(real));
    members.push_back(std::move(simulated));
    AioBackendUnion aio(std::move(members));

    Dac_Parameter params;
    testing::RecordingMessageSink messages;
    DacOutput out(aio, params, messages);
    ASSERT_EQ(out.boardCount(), 3);
    EXPECT_EQ(out.boardLabel(0), L"REAL0 R");
    EXPECT_EQ(out.boardLabel(1), L"REAL1 R");
    EXPECT_EQ(out.boardLabel(2), L"AIO000 SIM-AO16-4") << "the simulated board comes last";

    ASSERT_TRUE(out.openBoard(2));
    EXPECT_TRUE(simBoard.output(0).open);
    EXPECT_EQ(simBoard.output(0).writeCount, 1);
    EXPECT_EQ(realBoards.output(0).writeCount + realBoards.output(1).writeCount, 0);

    ASSERT_TRUE(out.openBoard(1));
    EXPECT_FALSE(simBoard.output(0).open);
    EXPECT_TRUE(realBoards.output(1).open);
    EXPECT_EQ(realBoards.output(1).writeCount, 1);

    std::string name;
    std::string type;
    EXPECT_NE(aio.queryDeviceName(3, name, type), platform::aio_status::Success);
    short id = 0;
    EXPECT_EQ(aio.init("NOPE", id), platform::aio_status::NoSuchDevice);
    EXPECT_EQ(aio.multiAo(42, 4, {}), platform::aio_status::InvalidHandle);
}

TEST(AioSystemLibrary, OffersTheSimulatedBoardWithReadableVolts)
{
    SimulatedAioBoard* simulated = nullptr;
    auto aio = platform::makeSystemAioLibrary(&simulated);
    ASSERT_NE(simulated, nullptr);
    Dac_Parameter params; // default name and model match no board
    testing::RecordingMessageSink messages;
    DacOutput out(*aio, params, messages);
    ASSERT_TRUE(openStartupBoard(out, params));
    EXPECT_EQ(params.name, L"AIO000");

    OutputSample s;
    s.pupil.coefYY = 1.0;
    s.outMode = 1;
    s.outX = 30.0; // 5 V at the default 6 deg/V
    s.outY = -60.0;
    out.writeSample(s);
    const auto volts = simulated->volts(0);
    EXPECT_NEAR(volts[0], 5.0, 1e-3);
    EXPECT_NEAR(volts[1], -10.0, 1e-3);
}

TEST(SimulatedAioBoard, RefusesCodesOutsideTheScaleAndClosedHandles)
{
    // The simulated board checks what a real one would reject, so a DacOutput fault that
    // produced an out-of-range code would show up as a missing write.
    SimulatedAioBoard board;
    short id = 0;
    ASSERT_EQ(board.init("AIO000", id), platform::aio_status::Success);
    EXPECT_EQ(board.multiAo(id, 4, {0, 65535, 1, 2}), platform::aio_status::Success);
    EXPECT_EQ(board.multiAo(id, 4, {0, 65536, 1, 2}), platform::aio_status::InvalidArgument);
    EXPECT_EQ(board.multiAo(id, 4, {-1, 0, 1, 2}), platform::aio_status::InvalidArgument);
    EXPECT_EQ(board.output(0).codes, (std::array<std::int32_t, 4>{0, 65535, 1, 2}));
    ASSERT_EQ(board.exit(id), platform::aio_status::Success);
    EXPECT_EQ(board.multiAo(id, 4, {0, 0, 0, 0}), platform::aio_status::InvalidHandle);
    EXPECT_EQ(board.output(0).writeCount, 1);
}

} // namespace
} // namespace ocu
