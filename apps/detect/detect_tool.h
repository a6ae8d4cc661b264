// SPDX-License-Identifier: GPL-3.0-or-later
// ocumetra-detect: runs the detector on PGM images and recorded eye videos and prints
// one CSV row per image or video frame.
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
// A recorded video (.mkv, or Matroska by its content) gives a row per frame, "FILE#INDEX",
// detected as a sequence with its recorded frame ids whatever `sequence` says. A file
// that is missing, not a regular file, unreadable or not an 8-bit P5 PGM, and a video
// that is truncated, damaged or no video, is reported on err (a video keeps the rows of
// the frames before the damage); the others are still processed. Returns 2 when any
// file was bad, else 1 when a repeated detection disagreed with the first, else 0.
int runDetect(const DetectOptions& options, std::ostream& out, std::ostream& err);

// The whole program: parse, then run; 2 on a bad command line or a bad input file.
int detectMain(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

} // namespace ocu
