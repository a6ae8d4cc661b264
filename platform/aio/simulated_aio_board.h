// SPDX-License-Identifier: GPL-3.0-or-later
// Analog-output boards that exist only in memory, for tests, tools and machines
// without a board.
#pragma once

#include "platform/aio/aio_library.h"

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace ocu::platform {

// Boards that exist only in memory. They record the configuration calls and the last
// output of each board, and can be told to refuse opening or to report fewer channels,
// so a test sees what the four channels would have shown. Every method may be called
// from any thread; the state is guarded by one mutex.
class SimulatedAioBoard final : public AioLibrary
{
public:
    struct Device
    {
        std::string name = "AIO000";
        std::string type = "SIM-AO16-4";
        short channels = 4;
        short resolutionBits = 16;
        bool refusesInit = false;
        bool failsChannelQuery = false;
    };

    // The state of one device as tests and tools read it.
    struct Output
    {
        bool open = false;
        short resolutionBits = 16;
        short rangeCode = -1; // last AioSetAoRangeAll value; -1 before any
        std::array<std::int32_t, 4> codes{};
        std::int64_t writeCount = 0; // multiAo calls while open
    };

    // The default: one 16-bit, 4-channel board named "AIO000".
    SimulatedAioBoard();
    explicit SimulatedAioBoard(std::vector<Device> attached);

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

    // The state of device `index` (position in the constructor's list).
    Output output(std::size_t index) const;
    // The voltages of the last codes written to device `index`, for the ±10 V range:
    // code 0 is -10 V and the top code +10 V.
    std::array<double, 4> volts(std::size_t index) const;
    // Every call other than multiAo, in call order, as "name arg, arg" texts (for
    // example "AioSetAoSamplingClock 1, 10.0"), so a test can check the configuration
    // order. multiAo is counted in Output::writeCount instead: it runs once per frame.
    std::vector<std::string> calls() const;
    // Makes `init` of device `index` fail (or succeed again) from now on.
    void setRefusesInit(std::size_t index, bool refuses);

private:
    // Handles are position + 1, so 0 is never a valid handle.
    long checkOpen(short deviceId) const;
    void record(std::string text);
    long recordSetting(const char* call, short deviceId, long value);

    mutable std::mutex mutex;
    std::vector<Device> devices;
    std::vector<Output> outputs;
    std::vector<std::string> callLog;
};

} // namespace ocu::platform
