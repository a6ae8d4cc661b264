// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer entry for the TCP command-line parser (built by scripts/fuzz.sh).
#include "tests/fuzz/fuzz_harnesses.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    return ocu::fuzz::commandLine(data, size);
}
