// SPDX-License-Identifier: GPL-3.0-or-later
// ocumetra-detect: runs the detector on PGM images and prints one CSV row per image.
#pragma once

#include "settings/settings_groups.h"

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace ocu {

struct DetectOptions
{
    int threshold = 36;            // PupilThreshold
    int reflectionThreshold = 240; // RefThreshold
    std::optional<tagRECT> roi;    // else {1, 1, width - 1, height - 1} per image
    bool sequence = false;         // consecutive frames of one run, frame ids 0, 1, 2 ...
    int repeat = 1;                // detections per frame; the fastest time is printed
    std::vector<std::string> files;
};

// Parses the command line (argv[0] is the program). False with a message on a bad
// option or value, or when no file is given.
bool parseDetectArguments(int argc, const char* const* argv, DetectOptions& options,
                          std::string& error);

// Detects on every file and writes the CSV to out (flushed row by row), problems to err.
// A file that is missing, not a regular file, unreadable or not an 8-bit P5 PGM is
// reported on err and gets no row; the others are still processed. Returns 2 when any
// file was bad, else 1 when a repeated detection disagreed with the first, else 0.
int runDetect(const DetectOptions& options, std::ostream& out, std::ostream& err);

// The whole program: parse, then run; 2 on a bad command line or a bad input file.
int detectMain(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

} // namespace ocu
