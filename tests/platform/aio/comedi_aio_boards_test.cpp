// SPDX-License-Identifier: GPL-3.0-or-later
// The Comedi backend through its call seam, driven as the program drives it: DacOutput
// over the union of the Comedi boards and the simulated board.
#include "output/analog/board_choice.h"
#include "output/analog/dac_output.h"
#include "platform/aio/aio_backends.h"
#include "platform/aio/comedi_aio_boards.h"
#include "platform/aio/simulated_aio_board.h"
#include "platform/kernel/recording_message_sink.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace ocu {
namespace {

using platform::ComediCalls;
using platform::ComediRange;

// One board as the fake Comedi shows it.
struct FakeBoard
{
    // The defaults describe a board that opens, has eight 16-bit outputs and offers +-10 V, so a
    // test changes the one property it is about and leaves the rest.
    std::string path = "/dev/comedi0";
    std::string board = "pci-6733";
    std::string driver = "ni_pcimio";
    bool hasAnalogOutput = true;
    int channels = 8;
    // This is the highest code and not the number of codes: 65535 for 16 bits, 4095 for 12.
    std::uint32_t maxData = 65535;
    std::vector<ComediRange> ranges = {{-10.0, 10.0, true}};
    int openError = 0; // errno of comedi_open, 0 when it opens
    std::string group = "iocard";
    // When set, writeList fails with EINVAL while writeOne goes on working.
    bool refusesLists = false;
};

// One update of the outputs as the fake received it. Single-channel writes are folded into one
// record per pass over the channels, so both ways of writing can be compared alike.
struct Write
{
    // Position in FakeComedi::boards, which need not match the number in the device path.
    std::size_t board = 0;
    unsigned range = 0;
    bool list = false; // one instruction list, or a single-channel write
    std::vector<std::uint32_t> data;
};

// Comedi and its devices in memory. Records every write and open/close; can be told to
// fail writes with an error number.
class FakeComedi final : public ComediCalls
{
public:
    explicit FakeComedi(std::vector<FakeBoard> attached) : boards(std::move(attached)) {}

    // Tests may change a board's fields after the backend is built, and later calls see the
    // change. Handles encode positions in this vector, so entries must not be moved or removed
    // while a handle is open.
    std::vector<FakeBoard> boards;
    std::vector<Write> writes;
    int openCount = 0; // open handles
    // Error number given to both kinds of write while it is not zero; a failed write leaves no
    // record in writes.
    int writeError = 0;

    std::vector<std::string> deviceNodes() override
    {
        std::vector<std::string> paths;
        for (const FakeBoard& b : boards) {
            paths.push_back(b.path);
        }
        return paths;
    }
    std::string nodeGroup(const std::string& path) override { return at(path).group; }
    Device open(const std::string& path) override
    {
        const FakeBoard& b = at(path);
        // A failed open hands out no handle and leaves openCount alone, so the count returns to
        // zero only if each successful open is matched by one close.
        if (b.openError != 0) {
            error = b.openError;
            return nullptr;
        }
        ++openCount;
        return handleOf(path);
    }
    int close(Device) override
    {
        --openCount;
        return 0;
    }
    std::string boardName(Device d) override { return board(d).board; }
    std::string driverName(Device d) override { return board(d).driver; }
    int findAnalogOutput(Device d) override
    {
        // The error is set even when the search succeeds, so lastError() tells something only
        // after a call that reported failure.
        error = EINVAL;
        // The analog output sits at subdevice 1 and not 0, so a backend that assumed the first
        // subdevice would trip the checks in channelCount and writeList.
        return board(d).hasAnalogOutput ? 1 : -1;
    }
    int channelCount(Device d, unsigned subdevice) override
    {
        EXPECT_EQ(subdevice, 1u);
        return board(d).channels;
    }
    std::uint32_t maxData(Device d, unsigned) override { return board(d).maxData; }
    int rangeCount(Device d, unsigned) override { return static_cast<int>(board(d).ranges.size()); }
    bool range(Device d, unsigned, unsigned index, ComediRange& r) override
    {
        if (index >= board(d).ranges.size()) {
            return false;
        }
        r = board(d).ranges[index];
        return true;
    }
    int writeList(Device d, unsigned subdevice, unsigned rangeIndex, unsigned count,
                  const std::uint32_t* data) override
    {
        EXPECT_EQ(subdevice, 1u);
        // The refusal is tested before writeError, so a board without list support answers EINVAL
        // even while writes are set to fail for another reason.
        if (board(d).refusesLists) {
            error = EINVAL;
            return -1;
        }
        if (writeError != 0) {
            error = writeError;
            return -1;
        }
        // The codes are copied out of the caller's buffer, so the record stays valid after the
        // call returns.
        writes.push_back({index(d), rangeIndex, true, {data, data + count}});
        return static_cast<int>(count);
    }
    int writeOne(Device d, unsigned, unsigned channel, unsigned rangeIndex,
                 std::uint32_t data) override
    {
        if (writeError != 0) {
            error = writeError;
            return -1;
        }
        // Channel 0 starts a new record and the other channels append to it. A pass must therefore
        // begin with channel 0, or back() would reach into the previous record or an empty vector.
        if (channel == 0) {
            writes.push_back({index(d), rangeIndex, false, {}});
        }
        // The number of codes already stored must equal the channel: channel 2 is right only when
        // two codes are there. A skipped or repeated channel fails here.
        EXPECT_EQ(writes.back().data.size(), channel) << "channels in order";
        writes.back().data.push_back(data);
        return 1;
    }
    int lastError() override { return error; }
    std::string errorText(int e) override { return std::strerror(e); }

private:
    // Keeps the last error number; a successful write does not clear it.
    int error = 0;

    const FakeBoard& at(const std::string& path) const
    {
        for (const FakeBoard& b : boards) {
            if (b.path == path) {
                return b;
            }
        }
        // ADD_FAILURE marks the test as failed but does not stop it, so a board still has to be
        // returned. That needs at least one board in the vector.
        ADD_FAILURE() << "no node " << path;
        return boards.front();
    }
    Device handleOf(const std::string& path) const
    {
        for (std::size_t i = 0; i < boards.size(); ++i) {
            if (boards[i].path == path) {
                // The position is shifted by one because a null handle means a failed open: board
                // 0 becomes handle 1, board 1 becomes handle 2.
                return reinterpret_cast<Device>(i + 1);
            }
        }
        return nullptr;
    }
    // Undoes the shift in handleOf. A null handle wraps round to the largest size_t, which the
    // bounds check of boards.at() in board() turns into an exception.
    std::size_t index(Device d) const { return reinterpret_cast<std::size_t>(d) - 1; }
    const FakeBoard& board(Device d) const { return boards.at(index(d)); }
};

// The expected data of a write that puts the same code on the four driven channels.
std::vector<std::uint32_t> all(std::uint32_t code)
{
    return {code, code, code, code};
}

// A frame with a pupil whose output is `degrees` horizontally in camera angles.
OutputSample cameraAngleSample(double degrees)
{
    OutputSample s;
    s.pupil.coefYY = 1.0;
    s.pupil.extentX = 10.0;
    s.outMode = 1;
    s.outX = degrees;
    // With the vertical output at 0, channel 1 stays at the zero code while channel 0 follows the
    // degrees.
    s.outY = 0.0;
    return s;
}

// The program's stack: the Comedi boards, then the simulated board, under DacOutput.
struct Rig
{
    explicit Rig(std::vector<FakeBoard> boards)
    {
        auto fake = std::make_unique<FakeComedi>(std::move(boards));
        // The backend takes ownership of the fake on the next lines. This plain pointer lets tests
        // inspect and steer it, and is valid as long as library lives.
        comedi = fake.get();
        std::vector<std::unique_ptr<platform::AioLibrary>> members;
        // The order of the members sets the board numbers: Comedi boards come first from 0, and
        // the simulated board follows them. It is also why the simulated backend is member 1.
        members.push_back(std::make_unique<platform::ComediAioBoards>(std::move(fake)));
        members.push_back(std::make_unique<platform::SimulatedAioBoard>());
        library = std::make_unique<platform::AioBackendUnion>(std::move(members));
        dac = std::make_unique<DacOutput>(*library, params, sink);
    }

    std::vector<std::wstring> labels() const
    {
        std::vector<std::wstring> out;
        for (int i = 0; i < dac->boardCount(); ++i) {
            out.push_back(dac->boardLabel(i));
        }
        return out;
    }

    // Members are destroyed in reverse order, so dac goes first, while the library, sink and
    // params it was built on still exist. Keep dac last.
    FakeComedi* comedi = nullptr;
    Dac_Parameter params;
    testing::RecordingMessageSink sink;
    std::unique_ptr<platform::AioBackendUnion> library;
    std::unique_ptr<DacOutput> dac;
};

// The minor number goes only into the path; the place in the list handed to Rig decides the
// board's index.
FakeBoard boardAt(int minor, std::string name, std::string driver)
{
    FakeBoard b;
    b.path = "/dev/comedi" + std::to_string(minor);
    b.board = std::move(name);
    b.driver = std::move(driver);
    return b;
}

TEST(ComediBoards, ListedBeforeTheSimulatedBoardOnlyWithFourAnalogOutputs)
{
    FakeBoard digitalOnly = boardAt(1, "pci-dio-32hs", "ni_pcidio");
    digitalOnly.hasAnalogOutput = false;
    FakeBoard twoChannels = boardAt(2, "pci-6221", "ni_pcimio");
    twoChannels.channels = 2;
    struct Case
    {
        std::vector<FakeBoard> boards;
        std::vector<std::wstring> labels;
        const char* why;
    };
    const std::vector<Case> cases = {
        {{}, {L"AIO000 SIM-AO16-4"}, "no Comedi device: the simulated board alone"},
        {{boardAt(0, "pci-6733", "ni_pcimio")},
         {L"pci-6733 ni_pcimio", L"AIO000 SIM-AO16-4"},
         "name is the board name, model the driver; before the simulated board"},
        {{boardAt(0, "pci-6733", "ni_pcimio"), digitalOnly},
         {L"pci-6733 ni_pcimio", L"AIO000 SIM-AO16-4"},
         "a board without analog output is not listed"},
        {{twoChannels, boardAt(3, "pcim-das1602/16", "cb_pcimdas")},
         {L"pcim-das1602/16 cb_pcimdas", L"AIO000 SIM-AO16-4"},
         "fewer than four analog outputs: left out by the shared rule"},
        {{boardAt(0, "pci-6733", "ni_pcimio"), boardAt(1, "pci-6733", "ni_pcimio")},
         {L"pci-6733 (comedi0) ni_pcimio", L"pci-6733 (comedi1) ni_pcimio", L"AIO000 SIM-AO16-4"},
         "two boards of one model get names that open each of them"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Each case gets its own Rig, so the write and open counts start from zero.
        Rig rig(c.boards);
        EXPECT_EQ(rig.labels(), c.labels);
        EXPECT_TRUE(rig.sink.shown().empty());
        EXPECT_TRUE(rig.comedi->writes.empty()) << "listing opens boards but drives none";
        EXPECT_EQ(rig.comedi->openCount, 0) << "listing closes what it opened";
    }
}

TEST(ComediBoards, StartUpFallsBackToTheFirstComediBoardAndOpensEachByName)
{
    Rig rig({boardAt(0, "pci-6733", "ni_pcimio"), boardAt(1, "pci-6733", "ni_pcimio")});
    rig.params.name = L"AIO000"; // stored board is the simulated one: it is kept
    rig.params.model = L"SIM-AO16-4";
    // Two Comedi boards take indices 0 and 1, which leaves 2 for the simulated one.
    EXPECT_EQ(chooseStartupBoard(*rig.dac, rig.params), 2);

    rig.params.name = L"pcie-6738"; // not attached: the first board, a Comedi one
    ASSERT_TRUE(openStartupBoard(*rig.dac, rig.params));
    // Opening the fallback writes the name and model of the board really opened back into params,
    // including the node suffix that tells the two equal boards apart.
    EXPECT_EQ(rig.params.name, L"pci-6733 (comedi0)");
    EXPECT_EQ(rig.params.model, L"ni_pcimio");
    ASSERT_TRUE(pickBoard(*rig.dac, rig.params, 1));
    ASSERT_FALSE(rig.comedi->writes.empty());
    EXPECT_EQ(rig.comedi->writes.back().board, 1u) << "the second node, not the first";
    // One open handle after two boards were used shows that picking the second closed the first.
    EXPECT_EQ(rig.comedi->openCount, 1);
}

TEST(ComediBoards, ResolutionComesFromTheMaximumDataValue)
{
    struct Case
    {
        std::uint32_t maxData;
        int bits;
        // Zero volts lies at half the maximum, cut down to a whole code: 4095 / 2 = 2047.5 gives
        // 2047.
        std::uint32_t zero;
        std::uint32_t fiveVolts;
        const char* why;
    };
    const Case cases[] = {
        {4095, 12, 2047, 3071, "12 bits: trunc(5 * 4095 / 20 + 2047.5)"},
        {65535, 16, 32767, 49151, "16 bits: trunc(5 * 65535 / 20 + 32767.5)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        FakeBoard board;
        board.maxData = c.maxData;
        Rig rig({board});
        ASSERT_TRUE(rig.dac->openBoard(0));
        EXPECT_EQ(rig.dac->resolution(), c.bits);
        ASSERT_EQ(rig.comedi->writes.size(), 1u);
        EXPECT_EQ(rig.comedi->writes[0].data, all(c.zero)) << "parked at the zero code on open";
        EXPECT_TRUE(rig.comedi->writes[0].list) << "four channels in one instruction list";

        rig.dac->writeSample(cameraAngleSample(30.0)); // 30 deg / 6 deg per volt = 5 V
        // This reference points into the writes vector, which may reallocate on the next recorded
        // write, so it must not be used after the next writeSample.
        const Write& w = rig.comedi->writes.back();
        EXPECT_EQ(w.data[0], c.fiveVolts);
        EXPECT_EQ(w.data[1], c.zero);
        rig.params.IsHalf = true; // half mode is the shared mapping, not the board's
        rig.dac->writeSample(cameraAngleSample(30.0));
        // For 12 bits this is 1024 - 1 + (3071 >> 1) = 1023 + 1535 = 2558; for 16 bits it is 16383
        // + 24575 = 40958. The flag changed after the board was opened and still takes effect on
        // the next sample.
        EXPECT_EQ(rig.comedi->writes.back().data[0], (1u << (c.bits - 2)) - 1 + (c.fiveVolts >> 1));
    }
}

TEST(ComediBoards, ChoosesTheTenVoltRangeElseTheWidestBipolarOne)
{
    // The false flag marks a range that is not in volts. Its span of 16 is larger than that of
    // 0..10 V, so it would win the last case if units were ignored.
    const ComediRange mA{4.0, 20.0, false};
    struct Case
    {
        std::vector<ComediRange> ranges;
        // Index into ranges, the same number the backend passes with a write.
        unsigned chosen;
        const char* why;
    };
    const std::vector<Case> cases = {
        {{{-5, 5, true}, {0, 10, true}, {-10, 10, true}}, 2, "+-10 V wherever it is listed"},
        {{{0, 10, true}, {-5, 5, true}, {-2.5, 2.5, true}, {0, 5, true}},
         1,
         "no +-10 V: the widest bipolar range, not the wider unipolar one"},
        {{mA, {0, 5, true}, {0, 10, true}}, 2, "unipolar only: the widest volt range"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        FakeBoard board;
        board.ranges = c.ranges;
        Rig rig({board});
        ASSERT_TRUE(rig.dac->openBoard(0));
        rig.dac->writeSample(cameraAngleSample(6.0));
        // The loop covers the parking write made on open as well as the sample, so both must use
        // the chosen range.
        for (const Write& w : rig.comedi->writes) {
            EXPECT_EQ(w.range, c.chosen);
        }
    }
}

TEST(ComediBoards, WriteFailureIsReportedOncePerRunOfFailingFrames)
{
    Rig rig({FakeBoard{}});
    ASSERT_TRUE(rig.dac->openBoard(0));
    auto frames = [&](int count) {
        for (int i = 0; i < count; ++i) {
            rig.dac->writeSample(cameraAngleSample(i));
        }
    };
    frames(5);
    rig.comedi->writeError = EIO; // the board went away
    // All 200 frames fail in a row and count as one run, hence a single message.
    frames(200);
    ASSERT_EQ(rig.sink.shown().size(), 1u);
    EXPECT_EQ(rig.sink.shown()[0].title, "ERROR");
    EXPECT_EQ(rig.sink.shown()[0].text, "DAConvert Error\nComedi: Input/output error");

    rig.comedi->writeError = 0; // back: the next failure starts a new run
    // The successful frames in between end the first run; without them the next failures would
    // belong to it and show nothing new.
    frames(3);
    rig.comedi->writeError = EIO;
    frames(50);
    EXPECT_EQ(rig.sink.shown().size(), 2u);
}

TEST(ComediBoards, ParkedAtZeroVoltsWhenClosed)
{
    FakeBoard plusMinusFive;
    plusMinusFive.board = "pci-das6402/12";
    plusMinusFive.maxData = 4095;
    plusMinusFive.ranges = {{0, 10, true}, {-5, 5, true}};
    Rig rig({plusMinusFive});
    ASSERT_TRUE(rig.dac->openBoard(0));
    // 30 degrees ask for 5 V, the top of the chosen -5..+5 V range, so the outputs are away from
    // zero before the board is closed.
    rig.dac->writeSample(cameraAngleSample(30.0));

    // Picking another board closes this one: DacOutput does not park it then, the
    // backend does.
    ASSERT_TRUE(rig.dac->openBoard(1));
    EXPECT_EQ(rig.comedi->openCount, 0);
    // The simulated board does not write to the fake, so the last record is still the one made
    // while closing the Comedi board.
    EXPECT_EQ(rig.comedi->writes.back().data, all(2047)) << "0 V of -5..+5 V on 12 bits";

    ASSERT_TRUE(rig.dac->openBoard(0));
    rig.dac->writeSample(cameraAngleSample(60.0));
    EXPECT_NE(rig.comedi->writes.back().data, all(2047));
    // Only DacOutput is destroyed here. The library still owns the fake, so its records can be
    // read afterwards.
    rig.dac.reset(); // program end
    EXPECT_EQ(rig.comedi->openCount, 0);
    EXPECT_EQ(rig.comedi->writes.back().data, all(2047));
}

TEST(ComediBoards, DriverWithoutInstructionListsIsWrittenChannelByChannel)
{
    FakeBoard board;
    board.refusesLists = true;
    Rig rig({board});
    ASSERT_TRUE(rig.dac->openBoard(0));
    rig.dac->writeSample(cameraAngleSample(30.0));
    // One record for parking on open and one for the sample, each gathered from four
    // single-channel calls.
    ASSERT_EQ(rig.comedi->writes.size(), 2u);
    for (const Write& w : rig.comedi->writes) {
        EXPECT_FALSE(w.list);
        EXPECT_EQ(w.data.size(), 4u);
    }
    EXPECT_EQ(rig.comedi->writes[1].data[0], 49151u);
    EXPECT_TRUE(rig.sink.shown().empty()) << "a refused list is not an error";
}

TEST(ComediBoards, NodeWithoutPermissionSaysWhichGroupToJoin)
{
    struct Case
    {
        std::string group;
        std::string expected;
        const char* why;
    };
    const Case cases[] = {
        {"iocard",
         "DAConvert Error\nComedi: Permission denied (/dev/comedi0). Add your user to the group "
         "\"iocard\" (sudo adduser $USER iocard), then log in again.",
         "Debian's udev rule: the node's group is named"},
        {"root",
         "DAConvert Error\nComedi: Permission denied (/dev/comedi0). The node must belong to the "
         "group \"iocard\" (a udev rule, see the README); add your user to that group (sudo "
         "adduser $USER iocard), then log in again.",
         "no rule yet: joining root is not the advice"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        FakeBoard locked;
        // EACCES is what leads to the advice about groups; other open errors, such as EBUSY in the
        // next test, show just the error text.
        locked.openError = EACCES;
        locked.group = c.group;
        Rig rig({locked, boardAt(1, "pci-6733", "ni_pcimio")});
        // The locked board is left out of the list, so the remaining pci-6733 is the only one of
        // its model and needs no node suffix.
        EXPECT_EQ(rig.labels(),
                  (std::vector<std::wstring>{L"pci-6733 ni_pcimio", L"AIO000 SIM-AO16-4"}));
        ASSERT_EQ(rig.sink.shown().size(), 1u) << "said once, at listing";
        EXPECT_EQ(rig.sink.shown()[0].text, c.expected);
    }
}

TEST(ComediBoards, OpenFailureShowsTheComediText)
{
    Rig rig({FakeBoard{}});
    // The error is set after the Rig is built, so the board is listed as usable and fails only
    // when it is opened for output.
    rig.comedi->boards[0].openError = EBUSY; // taken since it was listed
    EXPECT_FALSE(rig.dac->openBoard(0));
    EXPECT_FALSE(rig.dac->isOpen());
    ASSERT_EQ(rig.sink.shown().size(), 1u);
    EXPECT_EQ(rig.sink.shown()[0].text, "DAConvert Error\nComedi: Device or resource busy");
    // With no board open, a sample must be dropped quietly; the empty record list also shows that
    // the failed open parked nothing.
    rig.dac->writeSample(cameraAngleSample(1.0));
    EXPECT_TRUE(rig.comedi->writes.empty());
}

TEST(ComediBoards, SimulatedBoardErrorsKeepThePlainBox)
{
    // The simulated board has no text of its own: its refusal shows the box as before.
    Rig rig({});
    // The cast is unchecked and relies on Rig adding the simulated backend second, even when there
    // are no Comedi boards.
    auto& simulated = static_cast<platform::SimulatedAioBoard&>(rig.library->member(1));
    simulated.setRefusesInit(0, true);
    // With no Comedi boards attached, index 0 is the simulated board.
    EXPECT_FALSE(rig.dac->openBoard(0));
    ASSERT_EQ(rig.sink.shown().size(), 1u);
    EXPECT_EQ(rig.sink.shown()[0].text, "DAConvert Error");
}

// The real comedilib calls on a machine that may have no Comedi device: what a missing
// node looks like to the backend, which must skip it rather than list it.
TEST(ComediCallsLinux, MissingNodeFailsWithNoSuchFileAndIsNotListed)
{
    auto calls = platform::makeComediCalls();
    // The factory returns null in a build without Comedi, where there is nothing to test.
    if (!calls) {
        GTEST_SKIP() << "built without Comedi";
    }
    EXPECT_EQ(calls->open("/dev/comedi-ocumetra-test-missing"), nullptr);
    // Read straight after the failed open, before another call can replace the error.
    EXPECT_EQ(calls->lastError(), ENOENT);
    EXPECT_EQ(calls->errorText(ENOENT), std::strerror(ENOENT));
    // On a machine without Comedi devices the list may be empty, and then the loop checks nothing.
    for (const std::string& node : calls->deviceNodes()) {
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test.
        EXPECT_EQ(node.rfind("/dev/comedi", 0), 0u) << node;
        // Subdevice nodes such as /dev/comedi0_subd1 share the prefix but belong to a board
        // already listed, so they must not appear as boards.
        EXPECT_EQ(node.find("_subd"), std::string::npos) << node;
    }
}

} // namespace
} // namespace ocu
