// SPDX-License-Identifier: GPL-3.0-or-later
// The data files written at shutdown: gaze data, development data and the three
// network event logs, as CSV under base/Ocumet/DATA/YYYYMMDD/.
#pragma once

#include "gaze/output_sample.h"
#include "output/network/net_events.h"
#include "platform/kernel/kernel.h"
#include "settings/settings_groups.h"

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ocu {

// Read access to the sample history: entries 0 .. count - 1, in sequence order. The
// writer only calls `at` with indices in that range, once per file and entry.
struct SampleSource
{
    std::int64_t count = 0;
    std::function<const OutputSample&(std::int64_t)> at;
};

// Copies of the network server's logs, in arrival order.
struct NetworkLogs
{
    std::deque<UdpIntEvent> udpInt;
    std::deque<UdpStringEvent> udpString;
    std::deque<CalibrationEvent> calibration;
};

// Everything one shutdown writes from.
struct DataFileInputs
{
    SampleSource samples;
    std::int64_t perfFrequency = 0; // host ticks per second, for cpu_time
    Output_Parameter output;        // IsSave and IsSaveDev choose the two sample files
    NetworkLogs logs;
};

// D (YYYYMMDD) and T (HHMMSS) of one moment, every component two digits (year four).
struct DateTimeTexts
{
    std::string date;
    std::string time;
};

DateTimeTexts dateTimeTexts(const platform::LocalTime& moment);

// The base folder of the data files: $OCUMETRA_STORE, else $USERPROFILE, else $HOME;
// a variable that is set but empty counts as unset. Empty when none is set, which puts
// the data folder under the current folder.
std::filesystem::path dataBaseFolder();

// base/Ocumet/DATA/date, created with its missing parents. Returns nothing when the
// folder does not exist afterwards.
std::optional<std::filesystem::path> dataFolder(const std::filesystem::path& base,
                                                const std::string& date);

// Writes the files of one shutdown into base/Ocumet/DATA/D, in this order: T.csv when
// IsSave, Tdev.csv when IsSaveDev, then Tui.csv, Tus.csv and Tcal.csv each when its log
// is not empty. A folder that cannot be created or a file that cannot be opened or
// written is skipped without a report, because the shutdown has nobody left to tell;
// the returned list names the files that were written completely, for tests and logs.
// GUI thread, after the capture thread has been joined.
std::vector<std::filesystem::path> writeDataFiles(const DataFileInputs& inputs,
                                                  const std::filesystem::path& base,
                                                  const DateTimeTexts& when);

// The same with the base from the environment and the local time now (taken once,
// before the first file).
std::vector<std::filesystem::path> writeDataFiles(const DataFileInputs& inputs);

// The single files, streamed row by row. Each writes the header line even when there
// are no rows.
void writeGazeData(std::ostream& out, const SampleSource& samples);
void writeDevelopmentData(std::ostream& out, const SampleSource& samples,
                          std::int64_t perfFrequency);
void writeUdpIntEvents(std::ostream& out, const std::deque<UdpIntEvent>& events);
void writeUdpStringEvents(std::ostream& out, const std::deque<UdpStringEvent>& events);
void writeCalibrationEvents(std::ostream& out, const std::deque<CalibrationEvent>& events);

// A text field as written: unchanged, or, when it holds a comma, a double quote, CR or
// LF, between double quotes with every inner quote doubled, so that the row keeps its
// column count.
std::string csvTextField(std::string_view text);

} // namespace ocu
