// SPDX-License-Identifier: GPL-3.0-or-later
// ocumetra-headless: the tracker without windows.
#include "apps/headless/headless_runner.h"

#include <cstdio>
#include <string>
#include <vector>

// Passes the arguments after the program name to parseOptions. When that returns nothing, the
// message it left in error and the usage text go to stderr and the exit status is 2; otherwise the
// status is whatever run returns.
int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string error;
    const auto options = ocu::headless::parseOptions(args, error);
    if (!options) {
        std::fprintf(stderr, "ocumetra-headless: %s\n", error.c_str());
        std::fprintf(stderr,
                     "usage: ocumetra-headless [--camera N] [--seconds S] [--list-cameras]\n"
                     "                         [--record-video | --record-video-raw]\n"
                     "                         [--replay PATH [--unpaced]]\n");
        return 2;
    }
    return ocu::headless::run(*options);
}
