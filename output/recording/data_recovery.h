// SPDX-License-Identifier: GPL-3.0-or-later
// Recovery of the data files a run left as ".part" when it ended without its shutdown
// (a crash, a kill, a power cut).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace ocu {

struct RecoveryReport
{
    std::vector<std::filesystem::path> recovered; // the readable files, under their new names
    std::vector<std::string> failures;            // one text per file that could not be
    bool empty() const { return recovered.empty() && failures.empty(); }
};

// For every "<name>.csv.part" in the date folders under base/Ocumet/DATA: the last line is
// cut when it is incomplete (a line break inside a quoted field does not end a line), a
// file with no complete line gets its header back, and the file is renamed to
// "<name>_recovered.csv" ("<name>_recovered_2.csv" and so on when that exists: nothing is
// ever overwritten). A ".part" that another running tracker holds locked is left alone.
// Start-up, before this run's recorder starts.
RecoveryReport recoverDataFiles(const std::filesystem::path& base);

// The same for one file; returns the new name, or nothing with the reason in `error`.
// `busy`, when given, tells whether the reason was a running tracker's lock.
std::filesystem::path recoverDataFile(const std::filesystem::path& part, std::string& error,
                                      bool* busy = nullptr);

// The text of the operator's notice; empty when nothing was found.
std::string recoveryText(const RecoveryReport& report);

} // namespace ocu
