// Value-to-text operations: every text compared byte for byte, NUL included,
// with a check that nothing past the NUL is written.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "ostrel/framework/audioeffect.h"
#include "ostrel/test/bits.h"

namespace {

// A concrete AudioEffect whose process does nothing, so the value-to-text members can be called on
// a real object without a host.
class TextEffect : public AudioEffect {
public:
    TextEffect() : AudioEffect(nullptr, 1, 1) {}
    void process(float**, float**, std::int32_t) override {}
};

// Every test buffer starts out holding this byte, so any byte after the NUL that no longer holds
// it was written by the operation.
constexpr unsigned char kFill = 0x5A;

// Runs `op` on a buffer filled with kFill and answers the text written, NUL
// included. Every byte after that NUL must still hold kFill.
std::string written(const std::function<void(char*)>& op) {
    // 32 bytes leaves room well past the 8 characters and NUL each expected text has, so a write
    // beyond the NUL shows up as a changed fill byte.
    char buffer[32];
    std::memset(buffer, kFill, sizeof buffer);
    op(buffer);
    // The search is bounded by the buffer, so an operation that writes no NUL fails the test
    // instead of sending the search past the array; all 32 bytes are then returned to show what
    // was there.
    const auto* end = static_cast<const char*>(std::memchr(buffer, '\0', sizeof buffer));
    if (end == nullptr) {
        ADD_FAILURE() << "no NUL written";
        return std::string(buffer, sizeof buffer);
    }
    // The length counts the NUL: for "0.000000" the NUL sits at index 8, so 9 bytes are kept and
    // bytes 9 to 31 must still hold kFill.
    const std::size_t length = static_cast<std::size_t>(end - buffer) + 1;
    for (std::size_t i = length; i < sizeof buffer; ++i) {
        EXPECT_EQ(static_cast<unsigned char>(buffer[i]), kFill) << "byte " << i << " written";
    }
    return std::string(buffer, length);
}

// Appends the terminator so that comparing with written() also checks where the NUL falls.
std::string withNul(const char* text) { return std::string(text, std::strlen(text) + 1); }

using ostrel::test::fromBits;

const float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();
// The exact 8 bytes dB2string writes for a gain of zero, of either sign, below zero or minus
// infinity; the rows and the routing test compare against it as it stands.
const char kMinusInfinity[] = "   -\xB0   ";

struct FloatRow {
    float value;
    const char* text;
};

// The rows fix float2string's rules. Digits are cut, not rounded: 0.7f lies just below 0.7 and
// shows "0.699999". Minus zero shows as plain zero, yet tiny negatives keep their sign. Positive
// values up to 99999992 and negative ones down to -9999999 fit in 8 characters; anything beyond,
// and either infinity, gives " Huge!  ".
TEST(ValueText, Float2string) {
    const FloatRow rows[] = {
        {0.0f, "0.000000"},
        {-0.0f, "0.000000"},
        {1.0f, "1.000000"},
        {-1.0f, "-1.00000"},
        {-6.0f, "-6.00000"},
        {0.5f, "0.500000"},
        {0.7f, "0.699999"},
        {3.14159265f, "3.141592"},
        {123.456f, "123.4560"},
        {-123.456f, "-123.456"},
        {-0.25f, "-0.25000"},
        {0.0000001f, "0.000000"},
        {-0.0000001f, "-0.00000"},
        {-0.0000099f, "-0.00000"},
        {fromBits(0x80000001u), "-0.00000"},  // the smallest negative subnormal
        {65535.99f, "65535.98"},
        {12.5f, "12.50000"},
        {-12.5f, "-12.5000"},
        {1234567.0f, "1234567."},
        {1234567.5f, "1234567."},
        {9999999.0f, "9999999."},
        {-123456.0f, "-123456."},
        {-999999.0f, "-999999."},
        {100000000.0f, " Huge!  "},
        {1.0e9f, " Huge!  "},
        {kInf, " Huge!  "},
        {-10000000.0f, " Huge!  "},
        {-kInf, " Huge!  "},
        // Integer parts too long to leave room for the point: every digit.
        {10000000.0f, "10000000"},
        {12345678.0f, "12345678"},
        {99999992.0f, "99999992"},  // the largest float below the limit
        {-1000000.0f, "-1000000"},
        {-1234567.0f, "-1234567"},
        {-1234567.5f, "-1234567"},
        {-9999999.0f, "-9999999"},
        {kNaN, " NaN    "},
        {-kNaN, " NaN    "},
        {fromBits(0x7F800001u), " NaN    "},  // a signalling pattern
    };
    TextEffect effect;
    for (const FloatRow& row : rows) {
        EXPECT_EQ(written([&](char* t) { effect.float2string(row.value, t); }), withNul(row.text))
            << "value " << row.value;
    }
}

// Gains of zero or below give kMinusInfinity, plus infinity gives " Huge!  ", and NaN of either
// sign gives " NaN    "; the other rows are the exact bytes this effect writes.
TEST(ValueText, DB2string) {
    const FloatRow rows[] = {
        {1.0f, "0.000000"},
        {0.5f, "-6.00000"},
        {2.0f, "6.000000"},
        {10.0f, "20.00000"},
        {0.25f, "-12.0000"},
        {1.11f, "0.900000"},  // the single-precision tenth, not 9 / 10
        {0.9f, "-0.90000"},
        {0.3f, "-10.4000"},
        {0.1f, "-19.8999"},
        {0.001f, "-59.9000"},
        {0.00001f, "-100.000"},
        {std::numeric_limits<float>::max(), "770.6000"},
        {std::numeric_limits<float>::denorm_min(), "-897.000"},
        {0.0f, kMinusInfinity},
        {-0.0f, kMinusInfinity},
        {-1.0f, kMinusInfinity},
        {-kInf, kMinusInfinity},
        {kInf, " Huge!  "},
        {kNaN, " NaN    "},
        {-kNaN, " NaN    "},
    };
    TextEffect effect;
    for (const FloatRow& row : rows) {
        EXPECT_EQ(written([&](char* t) { effect.dB2string(row.value, t); }), withNul(row.text))
            << "gain " << row.value;
    }
}

TEST(ValueText, Hz2stringAndMs2stringAt44100) {
    const struct {
        // A pointer to member lets one table drive both conversions, which are called through it
        // at the loop below.
        void (AudioEffect::*op)(float, char*);
        float value;
        const char* text;
    } rows[] = {
        {&AudioEffect::Hz2string, 0.0f, "0.000000"},
        {&AudioEffect::Hz2string, -0.0f, "0.000000"},
        {&AudioEffect::Hz2string, 1.0f, "44100.00"},
        {&AudioEffect::Hz2string, 100.0f, "441.0000"},
        {&AudioEffect::Hz2string, -100.0f, "-441.000"},
        {&AudioEffect::Hz2string, 44100.0f, "1.000000"},
        {&AudioEffect::Hz2string, 0.0001f, " Huge!  "},
        {&AudioEffect::Hz2string, 0.001f, "44099996"},  // 44100 / 0.0010000000475, as a float
        {&AudioEffect::Hz2string, kNaN, " NaN    "},
        {&AudioEffect::ms2string, 0.0f, "0.000000"},
        {&AudioEffect::ms2string, 1.0f, "0.022675"},
        {&AudioEffect::ms2string, 441.0f, "10.00000"},
        {&AudioEffect::ms2string, 1024.0f, "23.21995"},
        {&AudioEffect::ms2string, 44100.0f, "1000.000"},
        {&AudioEffect::ms2string, -44100.0f, "-1000.00"},
        {&AudioEffect::ms2string, kNaN, " NaN    "},
    };
    TextEffect effect;
    // Every row is worked out for 44100: Hz2string writes rate / value (100 gives 441), ms2string
    // writes value·1000 / rate (441 gives 10). At 0.0001, Hz2string gives 441000000, past the
    // 8-digit limit, hence " Huge!  ".
    ASSERT_EQ(effect.getSampleRate(), 44100.0f);
    for (const auto& row : rows) {
        EXPECT_EQ(written([&](char* t) { (effect.*row.op)(row.value, t); }), withNul(row.text))
            << "argument " << row.value;
    }
}

TEST(ValueText, Ms2stringWithoutASampleRate) {
    TextEffect effect;
    // At a rate of zero, ±1 ms divides into infinity and shows as " Huge!  ", while 0 ms becomes
    // 0/0, a NaN.
    effect.setSampleRate(0.0f);
    EXPECT_EQ(written([&](char* t) { effect.ms2string(1.0f, t); }), withNul(" Huge!  "));
    EXPECT_EQ(written([&](char* t) { effect.ms2string(-1.0f, t); }), withNul(" Huge!  "));
    EXPECT_EQ(written([&](char* t) { effect.ms2string(0.0f, t); }), withNul(" NaN    "));
}

// Numbers shorter than 7 characters are right-aligned in 7 with spaces. Positives take up to 8
// digits, negatives up to 7 digits after the sign; anything longer gives " Huge!  ".
TEST(ValueText, Long2string) {
    const struct {
        std::int32_t value;
        const char* text;
    } rows[] = {
        {0, "      0"},
        {-1, "     -1"},
        {1234567, "1234567"},
        {12345678, "12345678"},
        {99999999, "99999999"},
        {100000000, " Huge!  "},
        {2147483647, " Huge!  "},
        {-1234567, "-1234567"},
        {-9999999, "-9999999"},
        {-10000000, " Huge!  "},
        {-2147483647 - 1, " Huge!  "},
    };
    TextEffect effect;
    for (const auto& row : rows) {
        EXPECT_EQ(written([&](char* t) { effect.long2string(row.value, t); }), withNul(row.text))
            << "value " << row.value;
    }
}

// For random floats in range the text is exactly 8 characters, and read
// back it is the value truncated to the digits shown: never above the value
// and less than one unit of the last digit below it.
TEST(ValueText, Float2stringTruncatesEveryFloat) {
    TextEffect effect;
    // A fixed seed makes every run check the same floats, so a failure repeats.
    std::mt19937 random(20261212);
    std::uniform_int_distribution<std::uint32_t> anyBits;
    std::uniform_int_distribution<std::uint32_t> exponent(127 - 12, 127 + 26);
    int checked = 0;
    for (int i = 0; i < 200000; ++i) {
        std::uint32_t bits = anyBits(random);
        if (i % 2 == 0) {  // half of them between 2^-12 and 2^27, where most digits show
            // The mask keeps the sign and the 23 mantissa bits and puts a drawn exponent in place
            // of the random one.
            bits = (bits & 0x807FFFFFu) | (exponent(random) << 23);
        }
        const float value = fromBits(bits);
        const double magnitude = std::fabs(static_cast<double>(value));
        // The sign bit alone, excluding 0x80000000 itself: minus zero prints with no minus sign.
        const bool negative = bits > 0x80000000u;
        // These are the same limits as in the table; values past them print " Huge!  " and have no
        // digits to check.
        if (!std::isfinite(value) || magnitude > (negative ? 9999999.0 : 99999999.0)) {
            continue;
        }
        ++checked;
        char text[9];
        effect.float2string(value, text);
        ASSERT_EQ(std::strlen(text), 8u) << value;
        ASSERT_EQ(text[0] == '-', negative) << text;
        const char* point = std::strchr(text, '.');
        // This counts the characters after the point: "123.4560" has its point at index 3, giving
        // 8 − 3 − 1 = 4 decimals and a unit of 0.0001. With no point, as in "12345678", the unit
        // is 1.
        const int decimals = point != nullptr ? static_cast<int>(text + 8 - point - 1) : 0;
        const double unit = std::pow(10.0, -decimals);
        const double shown = std::fabs(std::strtod(text, nullptr));
        ASSERT_LE(shown, magnitude) << text << " shows more than " << value;
        ASSERT_LT(magnitude - shown, unit) << text << " drops a digit of " << value;
    }
    // This makes sure the filter skipped under half of the draws.
    EXPECT_GT(checked, 100000);
}

// An effect that overrides float2string and getSampleRate: the three unit
// conversions must reach both overrides.
class RoutedEffect : public TextEffect {
public:
    std::vector<float> values;
    std::vector<char*> buffers;
    // At 1000, the routed arguments come out round: Hz2string(4) gives 250, and ms2string(5) gives
    // 5·1000/1000 = 5.
    float rate = 1000.0f;
    int rateQueries = 0;

    void float2string(float value, char* text) override {
        values.push_back(value);
        buffers.push_back(text);
        std::strcpy(text, "routed");
    }
    float getSampleRate() override {
        ++rateQueries;
        return rate;
    }
};

// dB2string(0.5) hands -6 to the override, matching the table. Only the Hz and ms conversions ask
// for the rate, hence two queries.
TEST(ValueText, ConversionsGoThroughTheVirtualTable) {
    RoutedEffect effect;
    char text[9];
    effect.dB2string(0.5f, text);
    effect.Hz2string(4.0f, text);
    effect.ms2string(5.0f, text);
    EXPECT_STREQ(text, "routed");
    EXPECT_EQ(effect.values, (std::vector<float>{-6.0f, 250.0f, 5.0f}));
    // Each conversion passes the caller's own buffer straight to float2string.
    EXPECT_EQ(effect.buffers, std::vector<char*>(3, text));
    EXPECT_EQ(effect.rateQueries, 2);

    // A zero gain writes kMinusInfinity itself. Comparing 9 bytes covers its 8 characters and the
    // NUL.
    effect.dB2string(0.0f, text);  // no logarithm, no float text
    EXPECT_EQ(effect.values.size(), 3u);
    EXPECT_EQ(std::string(text, 9), withNul(kMinusInfinity));
}

}  // namespace
