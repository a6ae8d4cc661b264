// SPDX-License-Identifier: GPL-3.0-or-later
// Data-acquisition boards on Linux through Comedi, as an analog-output library backend.
#pragma once

#include "platform/aio/aio_library.h"
#include "platform/aio/comedi_calls.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ocu::platform {

// Every /dev/comediN whose board has an analog-output subdevice, as boards of the
// analog-output library: the name is the board name Comedi reports (with " (comediN)"
// added when two boards share it), the type is the driver name. The program's range code
// 0 selects the board's -10 V to +10 V range, else its widest bipolar volt range. Codes
// are written as given, the four channels in one instruction list (one write per channel
// where the driver refuses lists). A board that was written to is parked at 0 V when it
// is closed. Nonzero statuses are kStatusBase + the Comedi error number; statusText()
// explains them.
//
// Threads as for every AioLibrary: init/exit and the queries on one thread while no
// multiAo runs; multiAo on the capture thread allocates nothing.
class ComediAioBoards final : public AioLibrary
{
public:
    static constexpr long kStatusBase = 20000;

    // Lists the boards when first asked. `calls` must not be null.
    explicit ComediAioBoards(std::unique_ptr<ComediCalls> comedi);
    // Parks and closes the boards still open.
    ~ComediAioBoards() override;

    ComediAioBoards(const ComediAioBoards&) = delete;
    ComediAioBoards& operator=(const ComediAioBoards&) = delete;

    long queryDeviceName(short index, std::string& name, std::string& type) override;
    long init(const std::string& name, short& deviceId) override;
    long getAoMaxChannels(short deviceId, short& channels) override;
    long exit(short deviceId) override;
    long getAoResolution(short deviceId, short& bits) override;
    long setAoRangeAll(short deviceId, short range) override;
    long setAoTransferMode(short deviceId, short mode) override;
    long setAoMemoryType(short deviceId, short type) override;
    long setAoClockType(short deviceId, short type) override;
    long setAoSamplingClock(short deviceId, float clock) override;
    long setAoChannels(short deviceId, short channels) override;
    long setAoStartTrigger(short deviceId, short trigger) override;
    long setAoStopTrigger(short deviceId, short trigger) override;
    long multiAo(short deviceId, short channels, const std::array<std::int32_t, 4>& codes) override;
    std::string statusText(long status) const override;

private:
    struct Listed
    {
        std::string name;
        std::string type;
        std::string path;
    };

    struct Board
    {
        bool used = false;
        ComediCalls::Device device = nullptr;
        unsigned subdevice = 0;
        int channels = 0;
        std::uint32_t maxData = 0;
        unsigned range = 0;
        std::uint32_t zeroCode = 0; // the code of 0 V in `range`
        bool written = false;
        bool useList = true;
    };

    void scan();
    Board* find(short deviceId);
    const Board* find(short deviceId) const;
    long settingStatus(short deviceId) const;
    // The status of the last failed call; remembers `path` for a permission error.
    long failure(const std::string& path = {});
    int write(Board& board, unsigned count, const std::uint32_t* data);
    void park(Board& board);

    std::unique_ptr<ComediCalls> calls;
    bool scanned = false;
    std::vector<Listed> listed;
    std::vector<Board> boards; // handle = position + 1

    mutable std::mutex deniedMutex; // guards the two texts of the last permission error
    std::string deniedPath;
    std::string deniedGroup;
};

} // namespace ocu::platform
