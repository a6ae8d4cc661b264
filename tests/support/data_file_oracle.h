// SPDX-License-Identifier: GPL-3.0-or-later
// The data files as they must read when everything is written at once: whole files built
// from the layout's header and row functions, against which the tests compare what the
// data recorder wrote piece by piece while the run went on.
#pragma once

#include "output/recording/data_file_layout.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <iosfwd>

namespace ocu::testing {

// Read access to a sample history: entries 0 .. count - 1, in sequence order (a copy,
// so that packed history entries can be given as samples).
struct SampleSource
{
    std::int64_t count = 0;
    std::function<OutputSample(std::int64_t)> at;
};

// Each writes the header line even when there are no rows.
void writeGazeData(std::ostream& out, const SampleSource& samples);
void writeDevelopmentData(std::ostream& out, const SampleSource& samples,
                          std::int64_t perfFrequency);
void writeUdpIntEvents(std::ostream& out, const std::deque<UdpIntEvent>& events);
void writeUdpStringEvents(std::ostream& out, const std::deque<UdpStringEvent>& events);
void writeCalibrationEvents(std::ostream& out, const std::deque<CalibrationEvent>& events);

} // namespace ocu::testing
