// AudioEffect's value-to-text operations: gains, periods, sample counts and
// plain numbers as the short fixed-width texts hosts show beside a parameter.
// Every number is truncated toward zero, never rounded, so a display never
// claims more than the value holds.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "ostrel/framework/audioeffect.h"

namespace {

// Fixed texts, each 8 characters and a NUL.
constexpr char kOverflowText[] = " Huge!  ";
// Byte 0xB0 is the infinity sign in the Mac OS Roman character set (a degree
// sign in code page 1252); it is written as it is, never converted.
constexpr char kMinusInfinityText[] = "   -\xB0   ";
constexpr char kNaNText[] = " NaN    ";

constexpr int kFloatTextWidth = 8;  // sign, digits and point included

void writeFixed(char* text, const char (&fixed)[kFloatTextWidth + 1]) {
    std::memcpy(text, fixed, sizeof fixed);
}

std::uint32_t bitsOf(float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

char digitOf(double value) { return static_cast<char>('0' + static_cast<int>(value)); }

// An integer part with more digits than the text leaves room for beside
// the point (8 digits, or 7 after a minus sign): every digit, no point.
void writeLongInteger(bool negative, double whole, char* text) {
    char digits[kFloatTextWidth];
    int count = 0;
    for (auto n = static_cast<std::uint32_t>(whole); n != 0; n /= 10) {
        digits[count++] = static_cast<char>('0' + n % 10);
    }
    char* out = text;
    if (negative) {
        *out++ = '-';
    }
    while (count > 0) {
        *out++ = digits[--count];
    }
    *out = '\0';
}

}  // namespace

void AudioEffect::dB2string(float value, char* text) {
    if (std::isnan(value)) {
        writeFixed(text, kNaNText);
        return;
    }
    // Positive gains are exactly the patterns above zero when read as a
    // signed integer; zero, -0 and negative gains have no logarithm.
    if (static_cast<std::int32_t>(bitsOf(value)) <= 0) {
        writeFixed(text, kMinusInfinityText);
        return;
    }
    if (std::isinf(value)) {
        writeFixed(text, kOverflowText);
        return;
    }
    // Tenths of a decibel, cut toward zero, then back to decibels with the
    // single-precision tenth: 9 tenths show as "0.900000", where a true
    // division would give 0.8999999761581421 and "0.899999".
    const auto tenths =
        static_cast<std::int32_t>(std::log10(static_cast<double>(value)) * 20.0 * 10.0);
    const auto decibels = static_cast<float>(static_cast<double>(tenths) * double{0.1f});
    float2string(decibels, text);
}

void AudioEffect::Hz2string(float samples, char* text) {
    const float rate = getSampleRate();
    if ((bitsOf(samples) & 0x7FFFFFFFu) == 0) {  // a zero period of either sign
        float2string(0.0f, text);
        return;
    }
    float2string(static_cast<float>(static_cast<double>(rate) / samples), text);
}

void AudioEffect::ms2string(float samples, char* text) {
    const float rate = getSampleRate();
    float2string(static_cast<float>((1000.0 * samples) / rate), text);
}

void AudioEffect::float2string(float value, char* text) {
    if (std::isnan(value)) {
        writeFixed(text, kNaNText);
        return;
    }
    // -0 is not negative; every other pattern with the sign bit is.
    const bool negative = bitsOf(value) > 0x80000000u;
    const double magnitude = std::fabs(static_cast<double>(value));
    if (magnitude > (negative ? 9999999.0 : 99999999.0)) {  // infinities included
        writeFixed(text, kOverflowText);
        return;
    }

    const double whole = std::floor(magnitude);
    if (whole >= (negative ? 1000000.0 : 10000000.0)) {
        writeLongInteger(negative, whole, text);
        return;
    }

    // Integer digits from the units leftwards. `used` counts the positions
    // taken: from the start the units digit, the point and any sign.
    int used = negative ? 3 : 2;
    char digits[kFloatTextWidth];
    int count = 0;
    digits[count++] = digitOf(std::fmod(whole, 10.0));
    for (double q = whole * 0.1; q >= 1.0 && used < kFloatTextWidth; q *= 0.1) {
        digits[count++] = digitOf(std::fmod(q, 10.0));
        ++used;
    }
    char* out = text;
    if (negative) {
        *out++ = '-';
    }
    while (count > 0) {
        *out++ = digits[--count];
    }
    *out++ = '.';

    // The first decimals of the fraction, truncated, filled from the right.
    // The fraction has at most 24 significant bits and the power of ten at
    // most 20, so their product is exact in double.
    const int decimals = kFloatTextWidth - used;
    double f = std::fmod(magnitude, 1.0) * std::pow(10.0, decimals);
    for (int i = decimals - 1; i >= 0; --i) {
        if (f > 0.0) {
            out[i] = digitOf(std::fmod(f, 10.0));
            f *= 0.1;
        } else {
            out[i] = '0';
        }
    }
    out[decimals] = '\0';
}

void AudioEffect::long2string(std::int32_t value, char* text) {
    if (value >= 100000000 || value < -9999999) {
        writeFixed(text, kOverflowText);
        return;
    }
    char scratch[32];
    std::snprintf(scratch, sizeof scratch, "%7d", static_cast<int>(value));
    scratch[kFloatTextWidth] = '\0';
    std::memcpy(text, scratch, std::strlen(scratch) + 1);
}
