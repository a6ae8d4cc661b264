// SPDX-License-Identifier: GPL-3.0-or-later
// The run description: "<T>info.json" beside a run's data files, holding what the numbers
// of those files need to be understood (camera, region, rate, output unit, calibration,
// clocks, counts, the names of the other files). The data recorder keeps it up to date;
// readers (the exporter) parse it back.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ocu {

// The version of the file's layout; raised when a key changes meaning or disappears.
inline constexpr int kRunDescriptionFormat = 1;

// One target of a target calibration or of a validation, in the unit of its figures.
struct TargetFigure
{
    double targetX = 0.0; // where the target was
    double targetY = 0.0;
    double meanX = 0.0; // the mean gaze on it
    double meanY = 0.0;
    double error = 0.0;              // distance between the two
    std::optional<double> precision; // sample-to-sample RMS on the target, when measured
};

// The figures of one target calibration or validation.
struct RunFigures
{
    std::string kind;  // "targetCalibration" or "validation"
    double time = 0.0; // seconds on the clock of the event files (host clock, first frame 0)
    std::string unit;  // "deg" or "px"
    std::string type;  // the calibration's layout in words, e.g. "9 targets"
    std::vector<TargetFigure> targets;
    double averageError = 0.0;
    double maximalError = 0.0;
    std::vector<std::pair<std::string, double>> extra; // further named figures
};

// A single named figure of the run (for example a pupil scale).
struct RunValue
{
    std::string key;
    double value = 0.0;
    std::string unit;
};

// The camera and its parameters in force when the run started.
struct RunCamera
{
    std::string model;
    std::string serial;
    std::string backend; // "simulated", "replay" or "genicam"
    std::string link;    // the camera list's link text
    std::int32_t offsetX = 0;
    std::int32_t offsetY = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    double frameRate = 0.0; // frames per second requested
    bool frameRateEnabled = false;
    std::string frameRateAuto;
    double exposureTime = 0.0; // microseconds
    std::string exposureAuto;
    double gain = 0.0; // dB
    std::string gainAuto;
};

// The thresholds of the fixation segmentation in force when the run started.
struct RunFixationRules
{
    double rangePixel = 3.0;
    double rangeAngle = 1.0; // degrees
    double duration = 0.5;   // seconds
};

// The output from one sample on: method, unit of x and y, and the calibration level of
// the method's transform.
struct RunOutput
{
    std::int64_t counter = 0;          // Counter column of the first sample with it
    double time = 0.0;                 // its time column
    std::int32_t method = 0;           // 0 pupil centre, 1 pupil-reflection, 2 reflection centre
    std::int32_t mode = 0;             // 0 image pixels, 1 camera angles, 2 object angles
    std::int32_t calibrationLevel = 0; // 0 none, 1 eyeball model, 2/3/4 one/two/three+ targets
};

struct RunDescription
{
    int format = kRunDescriptionFormat;
    std::string software; // program name and version
    std::string state;    // "recording", "complete" or "recovered"
    std::string started;  // wall clock when the recorder started, ISO 8601 with zone
    std::int64_t startHostTicks = 0;
    std::int64_t perfFrequency = 0;
    // The first frame: the origin of the time columns (camera clock) and of the event
    // files' time (host clock).
    std::optional<std::int64_t> firstFrameCameraTime;
    std::optional<std::int64_t> firstFrameHostTicks;
    std::string firstFrameWallClock; // the host stamp on the wall clock, ISO 8601
    std::string ended;               // wall clock of the end; empty until then
    RunCamera camera;
    RunFixationRules fixation;
    std::vector<RunOutput> outputs;
    std::int64_t frames = 0; // samples processed
    std::int64_t drops = 0;  // camera frames never processed (gaps in the frame ids)
    std::vector<RunFigures> calibrations;
    std::vector<RunValue> values;
    std::vector<std::string> files; // the run's other files, names only
};

// The unit text of an output mode: "px" or "deg"; "" for anything else.
const char* outputModeUnit(std::int32_t mode);

// A wall-clock moment as local ISO 8601 with milliseconds and zone offset,
// e.g. "2026-12-15T11:17:41.250+01:00".
std::string isoWallClock(std::chrono::system_clock::time_point moment);

std::string runDescriptionJson(const RunDescription& description);
// Nothing, with the reason in `error`, when the text is not a run description.
std::optional<RunDescription> parseRunDescription(std::string_view text, std::string& error);

// Writes the file whole or not at all: a temporary beside it, synced, then renamed over
// it, so that a reader (or a crash) always finds a complete file.
bool writeRunDescription(const std::filesystem::path& path, const RunDescription& description,
                         std::string& error);
// Reads and parses a file; nothing with the reason (naming the file) in `error`.
std::optional<RunDescription> readRunDescription(const std::filesystem::path& path,
                                                 std::string& error);

// The name of a run's description file: T + "info.json".
std::string runDescriptionName(const std::string& time);

} // namespace ocu
