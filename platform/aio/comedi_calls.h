// SPDX-License-Identifier: GPL-3.0-or-later
// The few comedilib calls the Comedi analog-output backend makes, behind an interface, so
// the backend's logic builds and is tested without Comedi and without a device.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ocu::platform {

// One output range of a subdevice channel, as comedi_get_range reports it.
struct ComediRange
{
    double min = 0.0;
    double max = 0.0;
    bool volts = true; // unit is volts (not milliamperes or none)
};

// One method per comedilib call used (and two for the file system around them). A device
// is an opaque handle (comedi_t*); null means failure, with lastError() telling why. The
// calls translate only: choices and texts are ComediAioBoards'.
class ComediCalls
{
public:
    using Device = void*;

    virtual ~ComediCalls() = default;

    // The board device nodes present, "/dev/comedi0" first (subdevice nodes excluded).
    virtual std::vector<std::string> deviceNodes() = 0;
    // The name of the group that owns `path`, or empty when unknown.
    virtual std::string nodeGroup(const std::string& path) = 0;

    virtual Device open(const std::string& path) = 0;                // comedi_open
    virtual int close(Device device) = 0;                            // comedi_close
    virtual std::string boardName(Device device) = 0;                // comedi_get_board_name
    virtual std::string driverName(Device device) = 0;               // comedi_get_driver_name
    virtual int findAnalogOutput(Device device) = 0;                 // ..._find_subdevice_by_type
    virtual int channelCount(Device device, unsigned subdevice) = 0; // comedi_get_n_channels
    virtual std::uint32_t maxData(Device device,
                                  unsigned subdevice) = 0;         // comedi_get_maxdata, ch 0
    virtual int rangeCount(Device device, unsigned subdevice) = 0; // comedi_get_n_ranges, ch 0
    virtual bool range(Device device, unsigned subdevice, unsigned index,
                       ComediRange& range) = 0; // comedi_get_range, ch 0
    // One instruction list of `count` single-sample writes to channels 0..count-1 (at most
    // 4) in `range`, referenced to ground (comedi_do_insnlist). Returns the number of
    // instructions done, or -1. Called on the capture thread: must not allocate.
    virtual int writeList(Device device, unsigned subdevice, unsigned range, unsigned count,
                          const std::uint32_t* data) = 0;
    // One single-sample write (comedi_data_write); 1 on success, -1 on failure.
    virtual int writeOne(Device device, unsigned subdevice, unsigned channel, unsigned range,
                         std::uint32_t data) = 0;
    virtual int lastError() = 0;                  // comedi_errno
    virtual std::string errorText(int error) = 0; // comedi_strerror
};

// The calls into comedilib, or null when this build has no Comedi.
std::unique_ptr<ComediCalls> makeComediCalls();

} // namespace ocu::platform
