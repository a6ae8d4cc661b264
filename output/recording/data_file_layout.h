// SPDX-License-Identifier: GPL-3.0-or-later
// The CSV layouts of the data files (gaze data, development data and the three network
// event logs) and where they go: base/Ocumet/DATA/YYYYMMDD/.
#pragma once

#include "gaze/history_entry.h"
#include "gaze/output_sample.h"
#include "output/network/net_events.h"
#include "platform/kernel/kernel.h"
#include "settings/settings_groups.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ocu {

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

// base/Ocumet/DATA/date, created with its missing parents below `base`. The base itself
// is never created: a store that is missing (a mistyped variable, a disk not mounted) must
// be noticed, not silently replaced by a new folder elsewhere; an empty base is the
// current folder. Returns nothing when the folder cannot be made, with the reason in
// `error` when given.
std::optional<std::filesystem::path> dataFolder(const std::filesystem::path& base,
                                                const std::string& date,
                                                std::string* error = nullptr);

// The five data files of a run.
enum class DataFileKind { Gaze, Development, UdpInt, UdpString, Calibration };
inline constexpr DataFileKind kDataFileKinds[] = {DataFileKind::Gaze, DataFileKind::Development,
                                                  DataFileKind::UdpInt, DataFileKind::UdpString,
                                                  DataFileKind::Calibration};

// What follows T in the file name: ".csv", "dev.csv", "ui.csv", "us.csv", "cal.csv".
const char* dataFileSuffix(DataFileKind kind);
// The header line of a file, with its line break.
std::string_view dataFileHeader(DataFileKind kind);

// One row of a file, line break included, appended to `to`. `first` is the first sample of
// the run, the origin of the time, cpu_time and Frame columns.
// The history's packed entries and whole samples give the same rows.
void appendGazeRow(std::string& to, const HistoryEntry& s, const HistoryEntry& first);
void appendGazeRow(std::string& to, const OutputSample& s, const OutputSample& first);
// pupil_size is the pupil's diameter in mm (the fitted ellipse's full major axis times
// mmPerPixel); 0 without a scale or a pupil. The last column, pupil_agreement, is the
// minor axis divided by the cosine of the eye model's angle, over the major axis: 1 when
// both measures of the diameter agree, 0 without an eyeball fit or beyond the angle
// where the cosine can be trusted.
void appendDevelopmentRow(std::string& to, const HistoryEntry& s, const HistoryEntry& first,
                          std::int64_t perfFrequency, double mmPerPixel = 0.0);
void appendDevelopmentRow(std::string& to, const OutputSample& s, const OutputSample& first,
                          std::int64_t perfFrequency, double mmPerPixel = 0.0);
void appendUdpIntRow(std::string& to, const UdpIntEvent& e);
void appendUdpStringRow(std::string& to, const UdpStringEvent& e);
void appendCalibrationRow(std::string& to, const CalibrationEvent& e);

// A text field as written: unchanged, or, when it holds a comma, a double quote, CR or
// LF, between double quotes with every inner quote doubled, so that the row keeps its
// column count.
std::string csvTextField(std::string_view text);

} // namespace ocu
