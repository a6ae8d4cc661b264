// SPDX-License-Identifier: GPL-3.0-or-later
// The folder of a test's ocumetra-headless runs: a copy of the program (it reads its
// setting.xml beside itself) and the settings of the simulated camera written there.
// Header only; the test links ocu::settings.
#pragma once

#include "settings/settings_archive.h"
#include "settings/settings_groups.h"
#include "tests/support/loopback_and_files.h"

#include <sys/socket.h>

#include <filesystem>
#include <fstream>

namespace ocu::testing {

// Empties `dir` (made anew) and copies `program` into it; the copy's path.
inline std::filesystem::path copyProgramInto(const std::filesystem::path& dir,
                                             const std::filesystem::path& program)
{
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::filesystem::path copy = dir / program.filename();
    std::filesystem::copy_file(program, copy);
    return copy;
}

// The simulated camera by its own identity with a 320 x 240 region in the middle of its
// sensor at `frameRate`, the analogue output going to zero on a lost pupil, and ports
// that were free on 127.0.0.1 a moment ago.
inline OcuParam simulatedCameraSettings(double frameRate)
{
    OcuParam s;
    s.camera.SerialNumber = "SIM-0001";
    s.camera.DeviceModelName = "Ocumetra Simulated Eye Camera 1440x1080";
    s.camera.w = 320;
    s.camera.h = 240;
    s.camera.OffsetX = 560;
    s.camera.OffsetY = 420;
    s.camera.AcquisitionFrameRate = frameRate;
    s.dac.failuremode = L"ZERO";
    s.nio = {freePort(SOCK_STREAM), freePort(SOCK_DGRAM), freePort(SOCK_DGRAM)};
    return s;
}

// `settings` as dir/setting.xml.
inline void writeSettingsFile(const std::filesystem::path& dir, const OcuParam& settings)
{
    std::wofstream out(dir / "setting.xml");
    writeSettingsArchive(out, settings);
}

} // namespace ocu::testing
