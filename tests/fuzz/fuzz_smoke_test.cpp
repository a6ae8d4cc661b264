// SPDX-License-Identifier: GPL-3.0-or-later
// The fuzz harnesses in the ordinary build: every corpus file, then a few thousand
// seeded random mutations of them, so the harnesses (and the parsers' rules they
// check) run with every test run. The long runs under libFuzzer are scripts/fuzz.sh.
#include "tests/fuzz/fuzz_harnesses.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace ocu::fuzz {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> corpus(const std::string& target)
{
    std::vector<std::string> inputs;
    for (const auto& entry : fs::directory_iterator(fs::path(OCU_FUZZ_CORPUS_DIR) / target)) {
        std::ifstream in(entry.path(), std::ios::binary);
        inputs.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return inputs;
}

// A few byte-level changes of the kinds that find parser faults: flipped bits, bytes
// inserted or removed, a stretch repeated, and tokens that sit on a limit.
std::string mutate(std::string input, std::mt19937& random)
{
    static const char* const kTokens[] = {"-2147483648", "2147483648", "18446744073709551616",
                                          "nan",         "-inf",       "1e999",
                                          "0x1p9",       "<",          ">",
                                          "</count>",    "&amp;",      "\r\n",
                                          "\xff\xfe",    "65536"};
    std::uniform_int_distribution<int> changes(1, 6);
    const int count = changes(random);
    for (int i = 0; i < count; ++i) {
        const std::size_t at =
            input.empty() ? 0 : std::uniform_int_distribution<std::size_t>(0, input.size())(random);
        switch (std::uniform_int_distribution<int>(0, 4)(random)) {
        case 0:
            if (at < input.size()) {
                input[at] = static_cast<char>(input[at] ^ (1 << (random() % 8)));
            }
            break;
        case 1:
            input.insert(input.begin() + static_cast<std::ptrdiff_t>(at),
                         static_cast<char>(random() % 256));
            break;
        case 2:
            input.erase(at, std::uniform_int_distribution<std::size_t>(0, 16)(random));
            break;
        case 3: {
            const std::size_t length = std::min<std::size_t>(input.size() - at, random() % 32);
            input.insert(at, input.substr(at, length));
            break;
        }
        default:
            input.insert(at, kTokens[random() % std::size(kTokens)]);
            break;
        }
    }
    return input;
}

void exercise(const std::string& target, int (*harness)(const std::uint8_t*, std::size_t),
              int mutations)
{
    const std::vector<std::string> inputs = corpus(target);
    ASSERT_FALSE(inputs.empty()) << "no corpus for " << target;
    for (const std::string& input : inputs) {
        harness(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
    }
    std::mt19937 random(20240611u); // fixed seed: a failure repeats
    for (int i = 0; i < mutations; ++i) {
        const std::string input = mutate(inputs[random() % inputs.size()], random);
        harness(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
    }
}

TEST(FuzzSmoke, SettingsLoader)
{
    exercise("settings", &settingsLoader, 1500);
}

TEST(FuzzSmoke, CommandLine)
{
    exercise("net_command", &commandLine, 20000);
}

TEST(FuzzSmoke, PgmImage)
{
    exercise("pgm", &pgmImage, 20000);
}

} // namespace
} // namespace ocu::fuzz
