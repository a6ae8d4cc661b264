// SPDX-License-Identifier: GPL-3.0-or-later
// The records of the network server's three event logs, written to the data files at
// shutdown. Times are host times: `hostTicks` is the performance-counter value when the
// event was handled, `time` the seconds since the first frame's host ticks.
#pragma once

#include <cstdint>
#include <string>

namespace ocu {

struct UdpIntEvent
{
    std::int64_t hostTicks = 0;
    double time = 0.0;
    std::int32_t value = 0;  // the datagram's 4 bytes, big-endian, signed
    std::string port;        // the local UDP integer port, decimal
    std::string fromAddress; // the sender's IP address
};

struct UdpStringEvent
{
    std::int64_t hostTicks = 0;
    double time = 0.0;
    std::string data; // the datagram's bytes (at most 128), unchanged
    std::string port;
    std::string fromAddress;
};

struct CalibrationEvent
{
    std::int64_t hostTicks = 0;
    double time = 0.0;
    double sendTime = 0.0;
    double h = 0.0;
    double v = 0.0;
    double s = 0.0;
    std::string port; // the local TCP port, decimal
    std::string fromAddress;
};

} // namespace ocu
