// SPDX-License-Identifier: GPL-3.0-or-later
// Several analog-output backends listed as one library, and the library of this build.
#pragma once

#include "platform/aio/aio_library.h"

#include <memory>
#include <vector>

namespace ocu::platform {

class SimulatedAioBoard;

// Lists the boards of several backends as one library. Enumeration indices run through
// the backends in the order given, so a backend added last (the simulated board) is listed
// after every board of the others. Each open board gets a handle of this union that maps
// to its backend's own handle. Not thread-safe for init/exit; multiAo on an open handle may
// run on another thread than the one that opened it (the capture thread), as long as
// init/exit do not run at the same time, which DacOutput's order of use guarantees.
class AioBackendUnion final : public AioLibrary
{
public:
    explicit AioBackendUnion(std::vector<std::unique_ptr<AioLibrary>> members);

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
    // The first non-empty text of the backends (their statuses do not overlap).
    std::string statusText(long status) const override;

    AioLibrary& member(std::size_t index) { return *backends.at(index); }

private:
    struct OpenBoard
    {
        bool used = false;
        std::size_t backend = 0;
        short handle = 0;
    };

    // The open board of a union handle, or null.
    const OpenBoard* find(short deviceId) const;

    std::vector<std::unique_ptr<AioLibrary>> backends;
    std::vector<OpenBoard> open; // union handle = position + 1
};

// The analog-output library of this build: the real board backends compiled in (the
// Comedi boards, when built with Comedi and not hidden by OCUMETRA_COMEDI=0), then one
// simulated 16-bit, 4-channel board, always listed last.
// `simulated`, when not null, receives the simulated board so tools can read its outputs;
// it stays valid as long as the returned library lives.
std::unique_ptr<AioLibrary> makeSystemAioLibrary(SimulatedAioBoard** simulated = nullptr);

} // namespace ocu::platform
