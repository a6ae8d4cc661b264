// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/aio/comedi_aio_boards.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <map>
#include <utility>

namespace ocu::platform {

namespace {

constexpr int kChannels = 4;

bool isPermissionError(int error)
{
    return error == EACCES || error == EPERM;
}

// Errors by which a driver says it does not take instruction lists.
bool isListRefusal(int error)
{
    return error == EINVAL || error == ENOTTY || error == EOPNOTSUPP || error == ENOSYS;
}

// The -10 V to +10 V range if the board has one, else its widest bipolar volt range,
// else its widest volt range, else range 0.
unsigned chooseRange(ComediCalls& calls, ComediCalls::Device device, unsigned subdevice,
                     ComediRange& chosen)
{
    const int count = calls.rangeCount(device, subdevice);
    int best = -1;
    int bestClass = -1; // 2 exact ±10 V, 1 bipolar, 0 other volt range
    for (int i = 0; i < count; ++i) {
        ComediRange r;
        if (!calls.range(device, subdevice, static_cast<unsigned>(i), r) || !r.volts ||
            !(r.max > r.min)) {
            continue;
        }
        const bool tenVolts = std::abs(r.min + 10.0) < 1e-6 && std::abs(r.max - 10.0) < 1e-6;
        const int rangeClass = tenVolts ? 2 : (r.min < 0.0 && r.max > 0.0) ? 1 : 0;
        if (rangeClass > bestClass ||
            (rangeClass == bestClass && r.max - r.min > chosen.max - chosen.min)) {
            best = i;
            bestClass = rangeClass;
            chosen = r;
        }
    }
    if (best < 0) {
        chosen = ComediRange{};
        return 0;
    }
    return static_cast<unsigned>(best);
}

// The code of 0 V in `range`, truncated as the program's zero code is (32767 of 65535
// for ±10 V); 0 for a range that does not reach below 0 V.
std::uint32_t zeroVoltCode(const ComediRange& range, std::uint32_t maxData)
{
    if (!(range.max > range.min) || range.min >= 0.0) {
        return 0;
    }
    if (range.max <= 0.0) {
        return maxData;
    }
    const double code = -range.min / (range.max - range.min) * static_cast<double>(maxData);
    return static_cast<std::uint32_t>(code);
}

} // namespace

ComediAioBoards::ComediAioBoards(std::unique_ptr<ComediCalls> comedi) : calls(std::move(comedi)) {}

ComediAioBoards::~ComediAioBoards()
{
    for (std::size_t i = 0; i < boards.size(); ++i) {
        if (boards[i].used) {
            exit(static_cast<short>(i + 1));
        }
    }
}

void ComediAioBoards::scan()
{
    scanned = true;
    for (const std::string& path : calls->deviceNodes()) {
        const ComediCalls::Device device = calls->open(path);
        if (device == nullptr) {
            if (calls->lastError() == ENOENT) {
                continue;
            }
            // Listed under its node so that opening it reports why it cannot be used.
            listed.push_back({path, "comedi", path});
            continue;
        }
        if (calls->findAnalogOutput(device) >= 0) {
            listed.push_back({calls->boardName(device), calls->driverName(device), path});
        }
        calls->close(device);
    }
    // Two boards of one model report one name; the node tells them apart.
    std::map<std::string, int> uses;
    for (const Listed& l : listed) {
        ++uses[l.name];
    }
    for (Listed& l : listed) {
        if (uses[l.name] > 1) {
            l.name += " (" + l.path.substr(l.path.find_last_of('/') + 1) + ")";
        }
    }
}

long ComediAioBoards::failure(const std::string& path)
{
    int error = calls->lastError();
    if (error == 0) {
        error = EIO; // a failure without a reason is still a failure
    }
    if (isPermissionError(error) && !path.empty()) {
        std::string group = calls->nodeGroup(path);
        std::lock_guard lock(deniedMutex);
        deniedPath = path;
        deniedGroup = std::move(group);
    }
    return kStatusBase + error;
}

long ComediAioBoards::queryDeviceName(short index, std::string& name, std::string& type)
{
    if (!scanned) {
        scan();
    }
    if (index < 0 || static_cast<std::size_t>(index) >= listed.size()) {
        return aio_status::NoSuchDevice;
    }
    name = listed[static_cast<std::size_t>(index)].name;
    type = listed[static_cast<std::size_t>(index)].type;
    return aio_status::Success;
}

long ComediAioBoards::init(const std::string& name, short& deviceId)
{
    if (!scanned) {
        scan();
    }
    const auto entry =
        std::find_if(listed.begin(), listed.end(), [&](const Listed& l) { return l.name == name; });
    if (entry == listed.end()) {
        return aio_status::NoSuchDevice;
    }
    const ComediCalls::Device device = calls->open(entry->path);
    if (device == nullptr) {
        return failure(entry->path);
    }
    const int subdevice = calls->findAnalogOutput(device);
    if (subdevice < 0) {
        const long status = failure();
        calls->close(device);
        return status;
    }
    Board board;
    board.used = true;
    board.device = device;
    board.subdevice = static_cast<unsigned>(subdevice);
    board.channels = std::max(0, calls->channelCount(device, board.subdevice));
    board.maxData = calls->maxData(device, board.subdevice);
    ComediRange range;
    board.range = chooseRange(*calls, device, board.subdevice, range);
    board.zeroCode = std::min(zeroVoltCode(range, board.maxData), board.maxData);

    std::size_t slot = 0;
    while (slot < boards.size() && boards[slot].used) {
        ++slot;
    }
    if (slot == boards.size()) {
        boards.emplace_back();
    }
    boards[slot] = board;
    deviceId = static_cast<short>(slot + 1);
    return aio_status::Success;
}

ComediAioBoards::Board* ComediAioBoards::find(short deviceId)
{
    if (deviceId < 1 || static_cast<std::size_t>(deviceId) > boards.size() ||
        !boards[static_cast<std::size_t>(deviceId - 1)].used) {
        return nullptr;
    }
    return &boards[static_cast<std::size_t>(deviceId - 1)];
}

const ComediAioBoards::Board* ComediAioBoards::find(short deviceId) const
{
    return const_cast<ComediAioBoards*>(this)->find(deviceId);
}

long ComediAioBoards::settingStatus(short deviceId) const
{
    return find(deviceId) != nullptr ? aio_status::Success : aio_status::InvalidHandle;
}

long ComediAioBoards::getAoMaxChannels(short deviceId, short& channels)
{
    const Board* board = find(deviceId);
    if (board == nullptr) {
        return aio_status::InvalidHandle;
    }
    channels = static_cast<short>(std::min(board->channels, 0x7fff));
    return aio_status::Success;
}

long ComediAioBoards::getAoResolution(short deviceId, short& bits)
{
    const Board* board = find(deviceId);
    if (board == nullptr) {
        return aio_status::InvalidHandle;
    }
    // The widest code 2^bits - 1 that the board still takes: 4095 gives 12 bits, 65535
    // gives 16; a maximum that is not 2^n - 1 rounds down, so no code exceeds it.
    short b = 0;
    while (b < 32 && (std::uint64_t{1} << (b + 1)) - 1 <= board->maxData) {
        ++b;
    }
    bits = b;
    return aio_status::Success;
}

long ComediAioBoards::setAoRangeAll(short deviceId, short range)
{
    if (find(deviceId) == nullptr) {
        return aio_status::InvalidHandle;
    }
    // Range code 0 is the program's -10 V to +10 V, chosen when the board was opened.
    return range == 0 ? aio_status::Success : aio_status::InvalidArgument;
}

// Immediate single-sample output needs no transfer, memory, clock or trigger set-up:
// these are accepted as they are.
long ComediAioBoards::setAoTransferMode(short deviceId, short)
{
    return settingStatus(deviceId);
}
long ComediAioBoards::setAoMemoryType(short deviceId, short)
{
    return settingStatus(deviceId);
}
long ComediAioBoards::setAoClockType(short deviceId, short)
{
    return settingStatus(deviceId);
}
long ComediAioBoards::setAoSamplingClock(short deviceId, float)
{
    return settingStatus(deviceId);
}
long ComediAioBoards::setAoStartTrigger(short deviceId, short)
{
    return settingStatus(deviceId);
}
long ComediAioBoards::setAoStopTrigger(short deviceId, short)
{
    return settingStatus(deviceId);
}

long ComediAioBoards::setAoChannels(short deviceId, short channels)
{
    const Board* board = find(deviceId);
    if (board == nullptr) {
        return aio_status::InvalidHandle;
    }
    return channels >= 1 && channels <= board->channels ? aio_status::Success
                                                        : aio_status::InvalidArgument;
}

int ComediAioBoards::write(Board& board, unsigned count, const std::uint32_t* data)
{
    if (board.useList) {
        const int done = calls->writeList(board.device, board.subdevice, board.range, count, data);
        if (done == static_cast<int>(count)) {
            return done;
        }
        if (done >= 0 || !isListRefusal(calls->lastError())) {
            return -1;
        }
    }
    for (unsigned c = 0; c < count; ++c) {
        if (calls->writeOne(board.device, board.subdevice, c, board.range, data[c]) < 0) {
            return -1;
        }
    }
    // Channel by channel worked where the list did not: keep to it for this board.
    board.useList = false;
    return static_cast<int>(count);
}

long ComediAioBoards::multiAo(short deviceId, short channels,
                              const std::array<std::int32_t, 4>& codes)
{
    Board* board = find(deviceId);
    if (board == nullptr) {
        return aio_status::InvalidHandle;
    }
    if (channels < 1 || channels > kChannels || channels > board->channels) {
        return aio_status::InvalidArgument;
    }
    std::uint32_t data[kChannels] = {};
    for (int c = 0; c < channels; ++c) {
        const std::int32_t code = codes[static_cast<std::size_t>(c)];
        if (code < 0 || static_cast<std::uint32_t>(code) > board->maxData) {
            return aio_status::InvalidArgument;
        }
        data[c] = static_cast<std::uint32_t>(code);
    }
    board->written = true;
    if (write(*board, static_cast<unsigned>(channels), data) < 0) {
        return failure();
    }
    return aio_status::Success;
}

void ComediAioBoards::park(Board& board)
{
    const unsigned count = static_cast<unsigned>(std::min(board.channels, kChannels));
    std::uint32_t data[kChannels];
    std::fill(std::begin(data), std::end(data), board.zeroCode);
    write(board, count, data);
}

long ComediAioBoards::exit(short deviceId)
{
    Board* board = find(deviceId);
    if (board == nullptr) {
        return aio_status::InvalidHandle;
    }
    // A board that was driven is left at 0 V, whoever closes it and why; one that was
    // only opened to be listed is not touched.
    if (board->written) {
        park(*board);
    }
    const int closed = calls->close(board->device);
    board->used = false;
    return closed < 0 ? failure() : aio_status::Success;
}

std::string ComediAioBoards::statusText(long status) const
{
    if (status < kStatusBase || status >= kStatusBase + 1'000'000) {
        return {};
    }
    const int error = static_cast<int>(status - kStatusBase);
    std::string text = "Comedi: " + calls->errorText(error);
    if (isPermissionError(error)) {
        std::lock_guard lock(deniedMutex);
        if (!deniedPath.empty()) {
            text += " (" + deniedPath + ")";
        }
        // Debian's udev rule gives the Comedi nodes to the group "iocard"; a node left to
        // root has no such rule yet.
        if (deniedGroup.empty() || deniedGroup == "root") {
            text += ". The node must belong to the group \"iocard\" (a udev rule, see the "
                    "README); add your user to that group (sudo adduser $USER iocard), then "
                    "log in again.";
        } else {
            text += ". Add your user to the group \"" + deniedGroup + "\" (sudo adduser $USER " +
                    deniedGroup + "), then log in again.";
        }
    }
    return text;
}

} // namespace ocu::platform
