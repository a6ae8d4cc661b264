// SPDX-License-Identifier: GPL-3.0-or-later
// Prints the simulated eye's scenario, for tests outside the process that must know
// where the eye will look: "seconds,gaze_h_deg,gaze_v_deg,lid_opening" every STEP
// seconds from FROM to TO, for the seed of OCUMETRA_SIM_SEED (else the camera's default).
//   ocu_simulated_scenario FROM TO STEP
#include "platform/camera_sdk/simulated_eye_camera.h"
#include "platform/kernel/numbers.h"

#include <cstdio>

int main(int argc, char** argv)
{
    using namespace ocu::platform;
    const auto from = argc == 4 ? parseNumber(argv[1]) : std::nullopt;
    const auto to = argc == 4 ? parseNumber(argv[2]) : std::nullopt;
    const auto step = argc == 4 ? parseNumber(argv[3]) : std::nullopt;
    if (!from || !to || !step || !(*step > 0.0) || *to < *from) {
        std::fprintf(stderr, "usage: ocu_simulated_scenario FROM TO STEP (seconds)\n");
        return 2;
    }
    const SimulatedEye eye(simulatedCameraOptionsFromEnvironment().scenario);
    std::printf("seconds,gaze_h_deg,gaze_v_deg,lid_opening\n");
    const auto count = static_cast<long long>((*to - *from) / *step);
    for (long long i = 0; i <= count; ++i) {
        const double t = *from + static_cast<double>(i) * *step;
        const EyeState s = eye.stateAt(t);
        std::printf("%.6f,%.6f,%.6f,%.4f\n", t, s.gazeHDeg, s.gazeVDeg, s.lidOpening);
    }
    return 0;
}
