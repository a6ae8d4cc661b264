// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/data_file_oracle.h"

#include <ostream>
#include <string>
#include <string_view>

namespace ocu::testing {
namespace {

// Builds complete data files in one pass, as a reference for comparison. Each public writer puts
// out the header for its kind of file and then hands a row function to one of two loops, one over
// indexed samples and one over a queue of events. The row functions append text to a string, which
// the loop then writes to the stream unformatted.
void writeText(std::ostream& out, std::string_view text)
{
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

template <class Row> void writeSampleRows(std::ostream& out, const SampleSource& samples, Row&& row)
{
    // Returns before at(0) is called, so an empty source needs no entry 0 and may leave `at`
    // unset.
    if (samples.count <= 0) {
        return;
    }
    // Every row is given the first sample as well as its own, including row 0, where the two are
    // the same entry.
    const OutputSample first = samples.at(0);
    std::string line;
    for (std::int64_t i = 0; i < samples.count; ++i) {
        // The row function appends, so without this the second write would repeat row 0 before row
        // 1; clearing also lets the string's storage be reused.
        line.clear();
        row(line, samples.at(i), first);
        writeText(out, line);
    }
}

// Unlike samples, event rows are formed from the event alone, with no reference to the first one.
template <class Event, class Row>
void writeEventRows(std::ostream& out, const std::deque<Event>& events, Row&& row)
{
    std::string line;
    for (const Event& e : events) {
        line.clear();
        row(line, e);
        writeText(out, line);
    }
}

} // namespace

void writeGazeData(std::ostream& out, const SampleSource& samples)
{
    writeText(out, dataFileHeader(DataFileKind::Gaze));
    writeSampleRows(out, samples,
                    [](std::string& line, const OutputSample& s, const OutputSample& first) {
                        appendGazeRow(line, s, first);
                    });
}

void writeDevelopmentData(std::ostream& out, const SampleSource& samples,
                          std::int64_t perfFrequency)
{
    writeText(out, dataFileHeader(DataFileKind::Development));
    // The loop passes just the line and two samples, so the lambda carries perfFrequency along to
    // the row function.
    writeSampleRows(
        out, samples,
        [perfFrequency](std::string& line, const OutputSample& s, const OutputSample& first) {
            appendDevelopmentRow(line, s, first, perfFrequency);
        });
}

void writeUdpIntEvents(std::ostream& out, const std::deque<UdpIntEvent>& events)
{
    writeText(out, dataFileHeader(DataFileKind::UdpInt));
    // appendUdpIntRow already takes the line and the event, so it serves as the row function
    // without a lambda.
    writeEventRows(out, events, appendUdpIntRow);
}

void writeUdpStringEvents(std::ostream& out, const std::deque<UdpStringEvent>& events)
{
    writeText(out, dataFileHeader(DataFileKind::UdpString));
    writeEventRows(out, events, appendUdpStringRow);
}

void writeCalibrationEvents(std::ostream& out, const std::deque<CalibrationEvent>& events)
{
    writeText(out, dataFileHeader(DataFileKind::Calibration));
    writeEventRows(out, events, appendCalibrationRow);
}

} // namespace ocu::testing
