// SPDX-License-Identifier: GPL-3.0-or-later
// ocumetra-quality: data loss, effective rate and precision of recorded gaze data files.
#include "apps/quality/quality_tool.h"

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    return ocu::qualitytool::run(std::vector<std::string>(argv + 1, argv + argc), std::cout,
                                 std::cerr);
}
