// SPDX-License-Identifier: GPL-3.0-or-later
// One input through each parser of untrusted bytes: the settings file, the TCP command
// line and the PGM image. Each returns 0; a broken rule it checks aborts, so that the
// fuzzer (or the smoke test) reports it as a crash.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ocu::fuzz {

// The bytes as a settings file, read as the store reads it (a wide file stream in UTF-8).
// Only SettingsReadError may come out of a read; a file that reads has, once its values
// out of range are replaced, nothing left out of range.
int settingsLoader(const std::uint8_t* data, std::size_t size);

// The bytes as one received command line. A calibration holds four finite values.
int commandLine(const std::uint8_t* data, std::size_t size);

// The bytes as a PGM file in memory. An image that decodes has sides of 1..65536 and
// exactly width x height pixels, all taken from the input.
int pgmImage(const std::uint8_t* data, std::size_t size);

} // namespace ocu::fuzz
