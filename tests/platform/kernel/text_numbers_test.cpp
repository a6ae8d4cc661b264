// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/kernel/numbers.h"
#include "platform/kernel/text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <string>

namespace ocu::platform {
namespace {

// Checks conversion between wide strings and UTF-8 or Latin-1, then the parsers that turn text
// into numbers. The prefix parser returns how many characters it used and writes the value through
// a reference, while the whole-text parsers give an empty result when anything is left over or out
// of range. The tests share no data, but the C locale belongs to the whole process, so the test
// that changes it also puts it back.
TEST(Text, Utf8RoundTripsEveryPlaneAndMarksMalformedBytes)
{
    const std::wstring wide = L"Aé€\U0001F600";
    const std::string utf8 = utf8FromWide(wide);
    EXPECT_EQ(utf8, "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
    EXPECT_EQ(wideFromUtf8(utf8), wide);
    // A lone continuation byte and a cut sequence each give one replacement character.
    EXPECT_EQ(wideFromUtf8("a\x80z"), L"a\xFFFDz");
    EXPECT_EQ(wideFromUtf8("\xE2\x82"), L"\xFFFD\xFFFD");
    // A surrogate cannot be written as UTF-8.
    EXPECT_EQ(utf8FromWide(std::wstring(1, static_cast<wchar_t>(0xD800))), "\xEF\xBF\xBD");
}

TEST(Text, Latin1KeepsEveryByteAndNarrowsTheRestToQuestionMarks)
{
    std::string bytes;
    // Starts at 1, so the zero byte is not covered; the other 255 values are.
    for (int c = 1; c < 256; ++c) {
        bytes.push_back(static_cast<char>(c));
    }
    EXPECT_EQ(latin1FromWide(wideFromLatin1(bytes)), bytes);
    EXPECT_EQ(latin1FromWide(L"AIO\x20AC"), "AIO?");
}

struct PrefixCase
{
    const char* text;
    std::size_t consumed;
    double value;
};

TEST(Numbers, PrefixReadsTheLongestDecimalNumber)
{
    const PrefixCase cases[] = {
        {"12.5 mm", 4, 12.5}, {"+3", 2, 3.0},      {"-0.25x", 5, -0.25}, {".5", 2, 0.5},
        {"5.", 2, 5.0},       {"1e3,", 3, 1000.0}, {"1e", 1, 1.0},       {"2E-2", 4, 0.02},
        {"7,5", 1, 7.0},      {"", 0, 99.0},       {"-", 0, 99.0},       {"abc", 0, 99.0},
        {" 1", 0, 99.0},      {"inf", 0, 99.0},    {"nan", 0, 99.0},     {"0x10", 1, 0.0},
    };
    for (const auto& c : cases) {
        // 99.0 marks an untouched output: rows that consume 0 characters expect it back, so a
        // failed parse must not write. "0x10" does parse, but only its leading 0.
        double value = 99.0;
        EXPECT_EQ(parseNumberPrefix(c.text, value), c.consumed) << c.text;
        EXPECT_DOUBLE_EQ(value, c.value) << c.text;
    }
}

TEST(Numbers, OutOfRangeSaturatesAndWholeTextMustBeFinite)
{
    double value = 0.0;
    // An overflowing number is still consumed whole, here all 5 characters.
    EXPECT_EQ(parseNumberPrefix("1e999", value), 5u);
    EXPECT_EQ(value, std::numeric_limits<double>::infinity());
    EXPECT_EQ(parseNumberPrefix("-1e999", value), 6u);
    EXPECT_EQ(value, -std::numeric_limits<double>::infinity());
    EXPECT_EQ(parseNumberPrefix("1e-999", value), 6u);
    EXPECT_EQ(value, 0.0);

    EXPECT_EQ(parseNumber("0.5"), 0.5);
    EXPECT_FALSE(parseNumber("0.5 "));
    EXPECT_FALSE(parseNumber("1e999"));
    EXPECT_FALSE(parseNumber(""));
}

TEST(Numbers, IntegersAreWholeAndWithinTheirRange)
{
    EXPECT_EQ(parseInteger("42", 0, 100), 42);
    EXPECT_EQ(parseInteger("+42", 0, 100), 42);
    EXPECT_EQ(parseInteger("-1", -1, 1), -1);
    // With the range -1 to 100, "101" and "-2" miss by one, and the twenty-digit text does not
    // even fit 64 bits.
    for (const char* bad : {"", "+", "+-5", "4 2", "101", "-2", "4.0", "99999999999999999999"}) {
        EXPECT_FALSE(parseInteger(bad, -1, 100)) << bad;
    }
}

TEST(Numbers, DecimalPointIsADotUnderADecimalCommaLocale)
{
    const char* applied = std::setlocale(LC_ALL, "de_DE.UTF-8");
    if (applied == nullptr) {
        applied = std::setlocale(LC_ALL, "fr_FR.UTF-8");
    }
    double value = 0.0;
    EXPECT_EQ(parseNumberPrefix("2.75", value), 4u);
    EXPECT_DOUBLE_EQ(value, 2.75);
    // Must come before the skip below, which returns at once and would leave the comma locale to
    // later tests.
    std::setlocale(LC_ALL, "C");
    if (applied == nullptr) {
        GTEST_SKIP() << "no decimal-comma locale installed; checked under C only";
    }
}

TEST(Numbers, AngleConstantsAgree)
{
    EXPECT_DOUBLE_EQ(kPi, std::acos(-1.0));
    EXPECT_DOUBLE_EQ(90.0 * kRadPerDeg * kDegPerRad, 90.0);
}

} // namespace
} // namespace ocu::platform
