// SPDX-License-Identifier: GPL-3.0-or-later
// The analog-output library calls the tracker makes, as one interface with a simulated
// backend and a union of backends that lists real boards before the simulated one.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace ocu::platform {

// Status values. 0 is success, as with the board library; the nonzero values are our own.
namespace aio_status {
constexpr long Success = 0;
constexpr long NoSuchDevice = 10001;  // enumeration index or device name unknown
constexpr long InitRefused = 10002;   // the board exists but cannot be opened
constexpr long InvalidHandle = 10003; // the handle is not that of an open board
constexpr long InvalidArgument = 10004;
} // namespace aio_status

// The analog-output calls DacOutput makes, one method per call, in the order DacOutput
// makes them. Each returns the library's status: 0 is success. A backend translates and
// records; validation, retries and texts live in DacOutput.
class AioLibrary
{
public:
    virtual ~AioLibrary() = default;

    // Enumeration: the device name (opens the board) and its type text, for index 0..3.
    // A nonzero status means there is no device at this index or beyond.
    virtual long queryDeviceName(short index, std::string& name, std::string& type) = 0;
    virtual long init(const std::string& name, short& deviceId) = 0;
    virtual long getAoMaxChannels(short deviceId, short& channels) = 0;
    virtual long exit(short deviceId) = 0;
    virtual long getAoResolution(short deviceId, short& bits) = 0;
    virtual long setAoRangeAll(short deviceId, short range) = 0;
    virtual long setAoTransferMode(short deviceId, short mode) = 0;
    virtual long setAoMemoryType(short deviceId, short type) = 0;
    virtual long setAoClockType(short deviceId, short type) = 0;
    virtual long setAoSamplingClock(short deviceId, float clock) = 0;
    virtual long setAoChannels(short deviceId, short channels) = 0;
    virtual long setAoStartTrigger(short deviceId, short trigger) = 0;
    virtual long setAoStopTrigger(short deviceId, short trigger) = 0;
    // Immediate output of the first `channels` codes, channel 0 first. Called once per
    // frame on the capture thread: implementations must not allocate or block for long.
    virtual long multiAo(short deviceId, short channels,
                         const std::array<std::int32_t, 4>& codes) = 0;
    // What a nonzero status of this library means, in the board library's own words, for
    // the error box; empty when it has nothing to add. Any thread.
    virtual std::string statusText(long status) const
    {
        (void)status;
        return {};
    }
};

} // namespace ocu::platform
