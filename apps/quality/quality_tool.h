// SPDX-License-Identifier: GPL-3.0-or-later
// ocumetra-quality: data-quality figures of recorded gaze data files.
#pragma once

#include "quality/quality_figures.h"
#include "settings/settings_groups.h"

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace ocu::qualitytool {

// One row of a gaze data file (HHMMSS.csv), as recorded.
struct GazeRow
{
    double time = 0.0;
    double x = 0.0;
    double y = 0.0;
    double pupil = 0.0;
    double openRatio = 0.0;
    std::int32_t method = 0;
    std::int32_t mode = 0;
    std::int64_t frame = 0;
    std::int64_t counter = 0;
};

// Reads a gaze data file. Nothing, with the reason in `error`, when the stream does not
// hold one: another header, a row without nine fields or with a field that is no number.
std::optional<std::vector<GazeRow>> readGazeFile(std::istream& in, std::string& error);

// The figures of one file.
struct FileFigures
{
    std::int64_t rows = 0;
    // Data loss and effective rate over the whole file (a row whose pupil is 0 has no
    // pupil; frames missing from the Frame column are lost too).
    quality::StretchFigures whole;
    // Precision pooled over the fixations the file holds (the time line's rules with the
    // given thresholds), each about its own mean.
    std::int64_t fixations = 0;
    quality::StretchFigures fixationFigures;
    // The unit of the fixations' positions; "mixed" when they change unit.
    std::string unit = "none";
};

FileFigures fileFigures(const std::vector<GazeRow>& rows, const Calibration_Parameter& rules);

// The program: arguments without the program name. Returns the exit status: 0, or 2 when
// an argument or a file could not be used (each named on `err` with the reason; the
// figures of the other files are still printed).
int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

} // namespace ocu::qualitytool
