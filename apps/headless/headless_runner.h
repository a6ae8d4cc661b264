// SPDX-License-Identifier: GPL-3.0-or-later
// The tracker without windows: options, start-up decisions, the status line.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ocu {
struct SettingsLoadReport;
}

namespace ocu::headless {

struct Options
{
    int camera = 0;
    std::optional<double> seconds; // run time; until a signal when absent
    bool listCameras = false;
    bool recordVideo = false;          // eye video of the whole run beside the data files
    bool rawVideo = false;             // uncompressed instead of FFV1 (--record-video-raw)
    std::optional<std::string> replay; // play this recording (video or PGM folder) as camera 0
    bool unpaced = false;              // replay as fast as the tracker takes the frames
};

// Parses the command line. On a bad option returns nothing and puts the message into
// `error`.
std::optional<Options> parseOptions(const std::vector<std::string>& args, std::string& error);

// Why the settings load asked for the camera set-up, as one plain sentence (empty when
// it did not).
std::string setUpReason(const SettingsLoadReport& load, const std::filesystem::path& file);

// What the status line shows; filled once per second.
struct StatusValues
{
    double seconds = 0.0;
    std::int64_t frames = 0;
    std::int64_t fps = 0;
    std::int64_t dropped = 0;
    bool pupil = false;
    double x = 0.0;
    double y = 0.0;
    int unit = 0;
    int calibration[3] = {0, 0, 0}; // mode_enabled of pc, pr, rc
    std::string tcp = "waiting";    // "off", "waiting", "connected" or "streaming"
    double volts[4] = {0.0, 0.0, 0.0, 0.0};
    std::optional<std::int64_t> recordingDropped; // while eye video is recorded
    std::string priority; // the capture thread's, e.g. "SCHED_FIFO:50"; empty: not shown
};

// "t=... frames=... fps=... dropped=... pupil=... x=... y=... unit=... calib=a/b/c
//  tcp=... dac=v0,v1,v2,v3", then " rec_dropped=..." while eye video is recorded and
//  " priority=..." once the capture thread has its priority
std::string formatStatus(const StatusValues& values);

// The exit status when a data file or the eye video could not be written completely.
inline constexpr int kIncompleteDataStatus = 3;

// The exit status when a replay stopped before the end of its recording (a damaged
// frame, frame ids that go backwards or repeat).
inline constexpr int kReplayStoppedEarlyStatus = 4;

// Runs the tracker; returns the process exit status: 0, 2 for a bad camera index or a
// recording that cannot be played, kIncompleteDataStatus when a data file could not be
// written completely (before kReplayStoppedEarlyStatus when both happen).
int run(const Options& options);

} // namespace ocu::headless
