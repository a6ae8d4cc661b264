// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/aio/aio_backends.h"

#include "platform/aio/comedi_aio_boards.h"
#include "platform/aio/simulated_aio_board.h"
#include "platform/kernel/kernel.h"

#include <utility>

namespace ocu::platform {

namespace {

// The system looks at indices 0..3 only; a backend listing more is still counted right.
constexpr short kMaxIndexPerBackend = 64;

} // namespace

// The member order is fixed from here on: each open board stores its backend's position in this
// vector, so reordering or removing a member would send calls on open boards to the wrong library.
AioBackendUnion::AioBackendUnion(std::vector<std::unique_ptr<AioLibrary>> members)
    : backends(std::move(members))
{
}

// Nothing is cached: every call counts the boards of the earlier backends again by asking them
// from index 0 upwards.
long AioBackendUnion::queryDeviceName(short index, std::string& name, std::string& type)
{
    if (index < 0) {
        return aio_status::NoSuchDevice;
    }
    short local = index;
    for (const auto& backend : backends) {
        // Walk this backend's indices up to `local`; its first failure is its count.
        short count = 0;
        // The cap ends the walk for a backend that never reports a failure; such a backend counts
        // as 64 boards and the search moves on to the next one.
        while (count <= local && count < kMaxIndexPerBackend) {
            // Filled locally so that the caller's strings change only when the wanted board is
            // found.
            std::string n;
            std::string t;
            if (backend->queryDeviceName(count, n, t) != aio_status::Success) {
                break;
            }
            if (count == local) {
                name = std::move(n);
                type = std::move(t);
                return aio_status::Success;
            }
            ++count;
        }
        // What is left is the index within the next backend. With backends of 2 and 1 boards,
        // index 2 fails at count 2 in the first, leaves 0, and finds the only board of the second.
        // An empty backend leaves the index unchanged.
        local = static_cast<short>(local - count);
    }
    return aio_status::NoSuchDevice;
}

// Offers the name to each backend in order and the first that opens it wins, so an earlier backend
// takes precedence when two know the same name. On failure `deviceId` is left as it was.
long AioBackendUnion::init(const std::string& name, short& deviceId)
{
    long firstRefusal = aio_status::NoSuchDevice;
    for (std::size_t b = 0; b < backends.size(); ++b) {
        short handle = 0;
        const long status = backends[b]->init(name, handle);
        if (status != aio_status::Success) {
            // Keeps the first status that says more than "unknown name". If one backend knows the
            // board but cannot open it and the next answers NoSuchDevice, the caller still gets
            // the real reason.
            if (firstRefusal == aio_status::NoSuchDevice) {
                firstRefusal = status;
            }
            continue;
        }
        // The lowest closed entry is reused: with handles 1 and 2 open, closing 1 makes the next
        // board handle 1 again, so a handle kept after exit() may come to mean another board.
        std::size_t slot = 0;
        while (slot < open.size() && open[slot].used) {
            ++slot;
        }
        if (slot == open.size()) {
            // Growing the vector can move its entries, which invalidates pointers from find();
            // this is one reason init() must not overlap a call on an open board.
            open.emplace_back();
        }
        open[slot] = OpenBoard{true, b, handle};
        deviceId = static_cast<short>(slot + 1);
        return aio_status::Success;
    }
    return firstRefusal;
}

const AioBackendUnion::OpenBoard* AioBackendUnion::find(short deviceId) const
{
    // Zero, negative, too large and closed handles all give null; the range is tested first, so
    // the subscript is never out of bounds.
    if (deviceId < 1 || static_cast<std::size_t>(deviceId) > open.size() ||
        !open[static_cast<std::size_t>(deviceId - 1)].used) {
        return nullptr;
    }
    return &open[static_cast<std::size_t>(deviceId - 1)];
}

long AioBackendUnion::exit(short deviceId)
{
    const OpenBoard* board = find(deviceId);
    if (board == nullptr) {
        return aio_status::InvalidHandle;
    }
    const long status = backends[board->backend]->exit(board->handle);
    // Released even when the backend reports an error, so a second exit() on this handle returns
    // InvalidHandle instead of reaching the backend again.
    open[static_cast<std::size_t>(deviceId - 1)].used = false;
    return status;
}

// Forwards a call on an open board to its backend with the backend's own handle.
#define OCU_AIO_FORWARD(call, ...)                                                                 \
    const OpenBoard* board = find(deviceId);                                                       \
    if (board == nullptr) {                                                                        \
        return aio_status::InvalidHandle;                                                          \
    }                                                                                              \
    return backends[board->backend]->call(board->handle, __VA_ARGS__)

long AioBackendUnion::getAoMaxChannels(short deviceId, short& channels)
{
    OCU_AIO_FORWARD(getAoMaxChannels, channels);
}
long AioBackendUnion::getAoResolution(short deviceId, short& bits)
{
    OCU_AIO_FORWARD(getAoResolution, bits);
}
long AioBackendUnion::setAoRangeAll(short deviceId, short range)
{
    OCU_AIO_FORWARD(setAoRangeAll, range);
}
long AioBackendUnion::setAoTransferMode(short deviceId, short mode)
{
    OCU_AIO_FORWARD(setAoTransferMode, mode);
}
long AioBackendUnion::setAoMemoryType(short deviceId, short type)
{
    OCU_AIO_FORWARD(setAoMemoryType, type);
}
long AioBackendUnion::setAoClockType(short deviceId, short type)
{
    OCU_AIO_FORWARD(setAoClockType, type);
}
long AioBackendUnion::setAoSamplingClock(short deviceId, float clock)
{
    OCU_AIO_FORWARD(setAoSamplingClock, clock);
}
long AioBackendUnion::setAoChannels(short deviceId, short channels)
{
    OCU_AIO_FORWARD(setAoChannels, channels);
}
long AioBackendUnion::setAoStartTrigger(short deviceId, short trigger)
{
    OCU_AIO_FORWARD(setAoStartTrigger, trigger);
}
long AioBackendUnion::setAoStopTrigger(short deviceId, short trigger)
{
    OCU_AIO_FORWARD(setAoStopTrigger, trigger);
}
long AioBackendUnion::multiAo(short deviceId, short channels,
                              const std::array<std::int32_t, 4>& codes)
{
    // Runs once per frame: the lookup is a bounds check and an index, with no lock or allocation,
    // and the codes are passed on by reference.
    OCU_AIO_FORWARD(multiAo, channels, codes);
}

#undef OCU_AIO_FORWARD

std::string AioBackendUnion::statusText(long status) const
{
    // A status does not tell which backend it came from, so they are asked in turn; no open board
    // is needed.
    for (const auto& backend : backends) {
        std::string text = backend->statusText(status);
        if (!text.empty()) {
            return text;
        }
    }
    return {};
}

std::unique_ptr<AioLibrary> makeSystemAioLibrary(SimulatedAioBoard** simulated)
{
    auto board = std::make_unique<SimulatedAioBoard>();
    // The address must be taken before `board` is moved into the list below, which leaves it null;
    // the object itself stays where it is, so the pointer remains good.
    if (simulated != nullptr) {
        *simulated = board.get();
    }
    std::vector<std::unique_ptr<AioLibrary>> members;
    // Real boards first, so that start-up falls back to a real board before the simulated
    // one when the stored board is not attached.
    // OCUMETRA_COMEDI=0 hides the Comedi boards, so that a test run on a computer with a
    // board attached drives the simulated board only.
    const auto comediSwitch = environmentVariable("OCUMETRA_COMEDI");
    // Only the exact value "0" hides the boards; unset or any other text does not. A null result
    // from either branch leaves the simulated board as the sole member.
    auto comedi = comediSwitch && *comediSwitch == "0" ? nullptr : makeComediCalls();
    if (comedi) {
        members.push_back(std::make_unique<ComediAioBoards>(std::move(comedi)));
    }
    members.push_back(std::move(board));
    return std::make_unique<AioBackendUnion>(std::move(members));
}

} // namespace ocu::platform
