// SPDX-License-Identifier: GPL-3.0-or-later
// ocumetra-export: see export_tool.h.
#include "apps/export/export_tool.h"

#include <iostream>
#include <string>
#include <vector>

// Runs exportMain on the standard streams and makes its status the exit code.
int main(int argc, char** argv)
{
    // Skips argv[0], which exportMain does not expect; argc 1 gives an empty list.
    const std::vector<std::string> args(argv + 1, argv + argc);
    return ocu::exporter::exportMain(args, std::cout, std::cerr);
}
