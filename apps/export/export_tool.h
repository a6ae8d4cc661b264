// SPDX-License-Identifier: GPL-3.0-or-later
// ocumetra-export: a run's data files as a BIDS eye-tracking dataset.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace ocu::exporter {

// The exit status of every refused input or failed write.
inline constexpr int kExportFailed = 2;

// Runs the program with its arguments (without the program name). Messages go to `out`
// (what was written) and `err` (what was refused and why). Returns the exit status: 0, or
// kExportFailed with nothing changed in the output folder.
int exportMain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

} // namespace ocu::exporter
