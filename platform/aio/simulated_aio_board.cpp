// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/aio/simulated_aio_board.h"

#include <cstdio>
#include <utility>

namespace ocu::platform {

// Keeps a list of pretend boards and their output state in memory, answering the analog-output
// calls with the statuses a caller has to handle. A board is found by index or name, init turns
// its position into a handle, and later calls check that handle before they reach the board.
// Descriptions and states sit in two vectors that share positions, and neither changes size after
// construction. Configuration calls also leave a line in a log, while output writes update the
// stored codes, from which volts computes its result. One non-recursive mutex guards all of this,
// so the private helpers differ in whether they take it.
SimulatedAioBoard::SimulatedAioBoard() : SimulatedAioBoard(std::vector<Device>{Device{}}) {}

// devices is declared before outputs and so is initialized first; devices.size() therefore already
// counts the moved-in list.
SimulatedAioBoard::SimulatedAioBoard(std::vector<Device> attached)
    : devices(std::move(attached)), outputs(devices.size())
{
    for (std::size_t i = 0; i < devices.size(); ++i) {
        outputs[i].resolutionBits = devices[i].resolutionBits;
    }
}

long SimulatedAioBoard::queryDeviceName(short index, std::string& name, std::string& type)
{
    std::lock_guard lock(mutex);
    record("AioQueryDeviceName " + std::to_string(index));
    if (index < 0 || static_cast<std::size_t>(index) >= devices.size()) {
        return aio_status::NoSuchDevice;
    }
    name = devices[static_cast<std::size_t>(index)].name;
    type = devices[static_cast<std::size_t>(index)].type;
    return aio_status::Success;
}

// The first board with a matching name decides, even when it refuses, so a later board of the same
// name is never reached. deviceId is written only on success.
long SimulatedAioBoard::init(const std::string& name, short& deviceId)
{
    std::lock_guard lock(mutex);
    record("AioInit " + name);
    for (std::size_t i = 0; i < devices.size(); ++i) {
        if (devices[i].name != name) {
            continue;
        }
        if (devices[i].refusesInit) {
            return aio_status::InitRefused;
        }
        outputs[i].open = true;
        deviceId = static_cast<short>(i + 1);
        return aio_status::Success;
    }
    return aio_status::NoSuchDevice;
}

long SimulatedAioBoard::getAoMaxChannels(short deviceId, short& channels)
{
    std::lock_guard lock(mutex);
    record("AioGetAoMaxChannels " + std::to_string(deviceId));
    if (const long status = checkOpen(deviceId); status != aio_status::Success) {
        return status;
    }
    // checkOpen has shown that deviceId lies in 1..devices.size(), so deviceId - 1 is a valid
    // position.
    const Device& device = devices[static_cast<std::size_t>(deviceId - 1)];
    if (device.failsChannelQuery) {
        return aio_status::InvalidArgument;
    }
    channels = device.channels;
    return aio_status::Success;
}

long SimulatedAioBoard::exit(short deviceId)
{
    std::lock_guard lock(mutex);
    record("AioExit " + std::to_string(deviceId));
    if (const long status = checkOpen(deviceId); status != aio_status::Success) {
        return status;
    }
    // Only the open flag is cleared; the codes, range code and write count stay readable and carry
    // over into the next init.
    outputs[static_cast<std::size_t>(deviceId - 1)].open = false;
    return aio_status::Success;
}

long SimulatedAioBoard::getAoResolution(short deviceId, short& bits)
{
    std::lock_guard lock(mutex);
    record("AioGetAoResolution " + std::to_string(deviceId));
    if (const long status = checkOpen(deviceId); status != aio_status::Success) {
        return status;
    }
    bits = devices[static_cast<std::size_t>(deviceId - 1)].resolutionBits;
    return aio_status::Success;
}

long SimulatedAioBoard::setAoRangeAll(short deviceId, short range)
{
    // recordSetting locks the mutex itself, so the lock below must wait until it has returned;
    // holding it across the call would deadlock.
    const long status = recordSetting("AioSetAoRangeAll", deviceId, range);
    if (status == aio_status::Success) {
        std::lock_guard lock(mutex);
        outputs[static_cast<std::size_t>(deviceId - 1)].rangeCode = range;
    }
    return status;
}

long SimulatedAioBoard::setAoTransferMode(short deviceId, short mode)
{
    return recordSetting("AioSetAoTransferMode", deviceId, mode);
}

long SimulatedAioBoard::setAoMemoryType(short deviceId, short type)
{
    return recordSetting("AioSetAoMemoryType", deviceId, type);
}

long SimulatedAioBoard::setAoClockType(short deviceId, short type)
{
    return recordSetting("AioSetAoClockType", deviceId, type);
}

long SimulatedAioBoard::setAoSamplingClock(short deviceId, float clock)
{
    std::lock_guard lock(mutex);
    char text[64];
    // recordSetting takes a long and would drop the fraction of the clock, so the line is built
    // here.
    std::snprintf(text, sizeof text, "AioSetAoSamplingClock %d, %.1f", deviceId,
                  static_cast<double>(clock));
    record(text);
    return checkOpen(deviceId);
}

long SimulatedAioBoard::setAoChannels(short deviceId, short channels)
{
    return recordSetting("AioSetAoChannels", deviceId, channels);
}

long SimulatedAioBoard::setAoStartTrigger(short deviceId, short trigger)
{
    return recordSetting("AioSetAoStartTrigger", deviceId, trigger);
}

long SimulatedAioBoard::setAoStopTrigger(short deviceId, short trigger)
{
    return recordSetting("AioSetAoStopTrigger", deviceId, trigger);
}

long SimulatedAioBoard::multiAo(short deviceId, short channels,
                                const std::array<std::int32_t, 4>& codes)
{
    std::lock_guard lock(mutex);
    if (const long status = checkOpen(deviceId); status != aio_status::Success) {
        return status;
    }
    const auto device = static_cast<std::size_t>(deviceId - 1);
    // The separate limit of 4 is needed because a device may be described with more channels than
    // codes has entries.
    if (channels < 1 || channels > devices[device].channels || channels > 4) {
        return aio_status::InvalidArgument;
    }
    // The highest code of the board: 65535 for 16 bits, 4095 for 12.
    const std::int32_t top = (std::int32_t{1} << devices[device].resolutionBits) - 1;
    // All codes in use are checked before one is stored, so a rejected write leaves the outputs
    // and the count as they were. Entries past channels are ignored.
    for (int c = 0; c < channels; ++c) {
        if (codes[static_cast<std::size_t>(c)] < 0 || codes[static_cast<std::size_t>(c)] > top) {
            return aio_status::InvalidArgument;
        }
    }
    Output& out = outputs[device];
    // Channels beyond the given count keep the codes of an earlier write.
    for (int c = 0; c < channels; ++c) {
        out.codes[static_cast<std::size_t>(c)] = codes[static_cast<std::size_t>(c)];
    }
    ++out.writeCount;
    return aio_status::Success;
}

// Returns a copy taken under the lock, so later writes do not alter it; an index past the end
// throws std::out_of_range.
SimulatedAioBoard::Output SimulatedAioBoard::output(std::size_t index) const
{
    std::lock_guard lock(mutex);
    return outputs.at(index);
}

std::array<double, 4> SimulatedAioBoard::volts(std::size_t index) const
{
    std::lock_guard lock(mutex);
    const Output& out = outputs.at(index);
    const double top = static_cast<double>((std::int64_t{1} << out.resolutionBits) - 1);
    std::array<double, 4> result{};
    for (std::size_t c = 0; c < 4; ++c) {
        // With 16 bits, code 32768 gives 655360 / 65535 - 10, about +0.00015 V. A board not yet
        // written to holds code 0 and so reads -10 V, and the stored range code plays no part.
        result[c] = static_cast<double>(out.codes[c]) * 20.0 / top - 10.0;
    }
    return result;
}

std::vector<std::string> SimulatedAioBoard::calls() const
{
    std::lock_guard lock(mutex);
    return callLog;
}

// Only later init calls see the flag; a board already open stays open.
void SimulatedAioBoard::setRefusesInit(std::size_t index, bool refuses)
{
    std::lock_guard lock(mutex);
    devices.at(index).refusesInit = refuses;
}

// The caller must hold the mutex. The bounds are tested first so that outputs is not indexed with
// a bad handle; a closed board gives the same status as an unknown one.
long SimulatedAioBoard::checkOpen(short deviceId) const
{
    if (deviceId < 1 || static_cast<std::size_t>(deviceId) > devices.size() ||
        !outputs[static_cast<std::size_t>(deviceId - 1)].open) {
        return aio_status::InvalidHandle;
    }
    return aio_status::Success;
}

// Takes no lock, so the caller must already hold the mutex.
void SimulatedAioBoard::record(std::string text)
{
    callLog.push_back(std::move(text));
}

// Logs before checking the handle, so a setting refused on a closed board still appears, for
// example as "AioSetAoChannels 1, 4".
long SimulatedAioBoard::recordSetting(const char* call, short deviceId, long value)
{
    std::lock_guard lock(mutex);
    record(std::string(call) + " " + std::to_string(deviceId) + ", " + std::to_string(value));
    return checkOpen(deviceId);
}

} // namespace ocu::platform
