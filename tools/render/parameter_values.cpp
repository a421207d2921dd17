/*
 * Turns parameter values written as text into the plug-in's normalised values from 0 to 1, either
 * read directly or found by asking a display what it shows. Helpers lower-case text, read a number
 * with a trailing unit (minus infinity included), print numbers back, and split a k or m prefix
 * off Hz or s. findDisplayedValue samples the display at 0, 0.5 and 1, checks that it rises or
 * falls steadily and covers the target, then bisects for the stretch that shows it.
 * findDisplayedText steps through 201 evenly spaced values looking for the wanted text. Both probe
 * only through the DisplayAt callback, and every failure is reported in `error`.
 */
#include "ostrel/render/parameter_values.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <vector>

#include "ostrel/tool/text.h"

namespace ostrel {

namespace {

std::string lower(std::string text) {
    // The cast to unsigned char keeps bytes of 0x80 and above out of the negative range that
    // std::tolower must not be given.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The length of a minus-infinity sign at the start of `text`, 0 if none:
// "-inf", "-oo", "-∞", or the interface's one byte "-\xB0".
std::size_t minusInfinity(const std::string& text) {
    // Four bytes are enough for the longest sign, since "-inf" and the minus plus three-byte "∞"
    // are both four bytes. Lower-casing lets "-INF" and "-Inf" match too.
    const std::string start = lower(text.substr(0, 4));
    for (const char* sign : {"-inf", "-oo", "-\xE2\x88\x9E", "-\xB0"}) {
        const std::string s = sign;
        // If `start` is shorter than the sign, the shorter text differs from it, so "-in" is no
        // sign and 0 is returned.
        if (start.compare(0, s.size(), s) == 0) {
            return s.size();
        }
    }
    return 0;
}

// A number at the start of `text` and the unit after it.
bool numberAndUnit(const std::string& given, UnitValue& value) {
    const std::string text = trimmed(given);
    if (text.empty()) {
        return false;
    }
    // Minus infinity is tried before strtod. strtod also accepts "inf" or "nan", but the isfinite
    // test below rejects those, so minus infinity is the only non-finite number let through. For
    // example, "-inf dB" gives used = 4, a number of -inf and the unit "dB".
    std::size_t used = minusInfinity(text);
    if (used > 0) {
        value.number = -std::numeric_limits<double>::infinity();
    } else {
        char* end = nullptr;
        value.number = std::strtod(text.c_str(), &end);
        used = static_cast<std::size_t>(end - text.c_str());
        if (used == 0 || !std::isfinite(value.number)) {
            return false;
        }
    }
    // The unit may be empty, or made only of letters and '%'. So "12.5%" reads as 12.5 with "%",
    // while "3 d B" fails on its inner space.
    value.unit = trimmed(text.substr(used));
    return std::all_of(value.unit.begin(), value.unit.end(),
                       [](unsigned char c) { return std::isalpha(c) || c == '%'; });
}

std::string numberText(double number) {
    if (std::isinf(number)) {
        // Infinity is spelt out so that messages show the same "-inf" a user can type.
        return number < 0 ? "-inf" : "inf";
    }
    char text[32];
    // "%g" keeps six significant digits, so 1234567 prints as "1.23457e+06".
    std::snprintf(text, sizeof text, "%g", number);
    return text;
}

// A unit and the factor of its prefix: "kHz" is Hz times 1000.
std::pair<std::string, double> baseUnit(const std::string& unit) {
    // Units are compared lower-cased, so "dB" and "db" are one unit. "kHz" gives ("hz", 1000),
    // "ms" gives ("s", 0.001), and a one-letter unit never loses its letter.
    const std::string u = lower(unit);
    if (u.size() > 1 && (u[0] == 'k' || u[0] == 'm') &&
        (u.substr(1) == "hz" || u.substr(1) == "s")) {
        return {u.substr(1), u[0] == 'k' ? 1000.0 : 0.001};
    }
    return {u, 1.0};
}

}  // namespace

bool parseNormalised(const std::string& text, float& value) {
    // Leading whitespace is refused by hand because strtod would skip it.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) {
        return false;
    }
    char* end = nullptr;
    const double parsed = std::strtod(text.c_str(), &end);
    // Anything after the number fails, so "0.25 " is refused. The negated range test also refuses
    // NaN, since every comparison with it is false. "1.5" fails as well.
    if (*end != '\0' || !(parsed >= 0.0 && parsed <= 1.0)) {
        return false;
    }
    value = static_cast<float>(parsed);
    return true;
}

bool parseUnitValue(const std::string& text, UnitValue& value) {
    return numberAndUnit(text, value);
}

// A display without its own unit borrows the label: "-6.0" with the label "dB" reads as -6 in
// "dB".
bool readDisplay(const std::string& display, const std::string& label, UnitValue& value) {
    if (!numberAndUnit(display, value)) {
        return false;
    }
    if (value.unit.empty()) {
        value.unit = trimmed(label);
    }
    return true;
}

double unitFactor(const std::string& from, const std::string& to) {
    // A wanted value without a unit is taken to be in the display's unit already.
    if (from.empty()) {
        return 1.0;
    }
    const auto [a, scaleA] = baseUnit(from);
    const auto [b, scaleB] = baseUnit(to);
    // A different base unit gives 0, the sign of a mismatch. From "kHz" to "Hz" the factor is
    // 1000/1, so 2 kHz becomes a target of 2000. A unit given against a display that has none also
    // gives 0.
    return a == b ? scaleA / scaleB : 0.0;
}

bool findDisplayedValue(const std::string& name, const UnitValue& wanted, const std::string& label,
                        const DisplayAt& displayAt, float& found, std::string& error) {
    std::string unit;
    // The display's number at x.
    auto numberAt = [&](float x, double& number) {
        std::string text;
        if (!displayAt(x, text, error)) {
            return false;
        }
        UnitValue shown;
        if (!readDisplay(text, label, shown)) {
            error = name + " shows \"" + safeText(text) + "\" at " + numberText(x) +
                    ", which does not read as a number";
            return false;
        }
        number = shown.number;
        // `unit` is overwritten on every reading, so once the three samples are read it holds the
        // unit shown at 1, and that is the unit compared below.
        unit = shown.unit;
        return true;
    };
    double low = 0.0, middle = 0.0, high = 0.0;
    if (!numberAt(0.0f, low) || !numberAt(0.5f, middle) || !numberAt(1.0f, high)) {
        return false;
    }
    const std::string given = numberText(wanted.number) + wanted.unit;
    const double factor = unitFactor(wanted.unit, unit);
    if (factor == 0.0) {
        error = name + " shows " + (unit.empty() ? "no unit" : safeText(unit)) + "; " + given +
                " is in another unit";
        return false;
    }
    const double target = wanted.number * factor;
    const std::string shownUnit = unit.empty() ? "" : " " + safeText(unit);
    const std::string range = name + " shows " + numberText(low) + shownUnit + " at 0, " +
                              numberText(middle) + shownUnit + " at 0.5 and " + numberText(high) +
                              shownUnit + " at 1";
    // Only three points are checked here; a display that turns back between them is caught by the
    // check after the bisection.
    if (low == high || !((low <= middle && middle <= high) || (low >= middle && middle >= high))) {
        error = range + ": not a display that rises or falls steadily, so " + given +
                " cannot be found on it";
        return false;
    }
    if (target < std::min(low, high) || target > std::max(low, high)) {
        error = range + "; " + given + " is beyond that";
        return false;
    }
    if (std::isinf(target)) {
        // After the range check an infinite target can only be an end of the range, for example
        // -inf shown at 0, which gives 0.
        found = low == target ? 0.0f : 1.0f;
        return true;
    }
    // Rising from here on: a falling display is turned over.
    const double sign = high > low ? 1.0 : -1.0;
    const double goal = sign * target;
    // The smallest x whose display reaches the goal, and the largest that
    // does not pass it.
    auto boundary = [&](bool reaching, float& x) {
        double from = 0.0, to = 1.0;
        // Thirty-two halvings narrow [0, 1] below float resolution. Casting `mid` to float means
        // that only values the plug-in can actually receive are probed.
        for (int step = 0; step < 32; ++step) {
            const float mid = static_cast<float>((from + to) / 2.0);
            double shown = 0.0;
            if (!numberAt(mid, shown)) {
                return false;
            }
            const double g = sign * shown;
            // Reaching, `to` ends at the first x showing at least the goal. Otherwise `from` ends
            // at the last x showing no more than the goal.
            if (reaching ? g >= goal : g > goal) {
                to = mid;
            } else {
                from = mid;
            }
        }
        x = static_cast<float>(reaching ? to : from);
        return true;
    };
    float first = 0.0f, last = 1.0f;
    if (!boundary(true, first) || !boundary(false, last)) {
        return false;
    }
    double atFirst = 0.0, atLast = 0.0;
    if (!numberAt(first, atFirst) || !numberAt(last, atLast)) {
        return false;
    }
    // If first is not past last, some x shows exactly the goal. Otherwise the display jumps over
    // it: with steps showing 1 and 2 and a target of 1.5, first is where 2 begins and last is
    // where 1 ends.
    if (first <= last) {
        // A stretch of values shows the goal: an end of the whole range if
        // it reaches one (where round values are), else its middle.
        found = first == 0.0f  ? 0.0f
                : last == 1.0f ? 1.0f
                               : static_cast<float>((static_cast<double>(first) + last) / 2.0);
        double shown = 0.0;
        if (!numberAt(found, shown)) {
            return false;
        }
        // Exact equality is required at the chosen point, so a display that is not steady inside
        // the stretch is refused.
        if (shown != target) {
            error = range + ": not a display that rises or falls steadily (" + numberText(shown) +
                    " at " + numberText(found) + ")";
            return false;
        }
        return true;
    }
    // When the display steps over the target, the nearer of the two neighbours is taken, and first
    // wins a tie.
    found = std::fabs(atFirst - target) <= std::fabs(atLast - target) ? first : last;
    return true;
}

bool findDisplayedText(const std::string& name, const std::string& wanted,
                       const DisplayAt& displayAt, float& found, std::string& error) {
    // A parameter of choices shows each over a stretch of values; this many
    // steps find every one of up to a hundred or so.
    constexpr int kSteps = 200;
    // Texts are compared trimmed and lower-cased, so the match ignores case.
    const std::string goal = lower(trimmed(wanted));
    // A parameter that shows numbers at 0, 0.5 and 1 shows numbers
    // throughout: not worth a search for a text.
    std::string at[3];
    UnitValue number;
    for (int k = 0; k < 3; ++k) {
        if (!displayAt(static_cast<float>(k) / 2.0f, at[k], error)) {
            return false;
        }
    }
    // A wanted text that equals one of these three numbers still goes on to the search.
    if (std::all_of(std::begin(at), std::end(at), [&](const std::string& text) {
            return readDisplay(text, "", number) && lower(trimmed(text)) != goal;
        })) {
        error = name + " shows numbers (\"" + safeText(trimmed(at[1])) +
                "\" at 0.5), not texts; '" + safeText(wanted) + "' is none of them";
        return false;
    }
    std::vector<std::string> shown;  // each text once, in order
    int first = -1, last = -1;
    // The loop runs until a match is found, and then only while the matches go on. With the goal
    // shown at steps 40 to 59, it stops before step 61, and found is (40 + 59) / 400 = 0.2475.
    for (int i = 0; i <= kSteps && (first < 0 || last == i - 1); ++i) {
        std::string text;
        if (!displayAt(static_cast<float>(i) / kSteps, text, error)) {
            return false;
        }
        if (lower(trimmed(text)) == goal) {
            first = first < 0 ? i : first;
            last = i;
        }
        // The first spelling of each trimmed text is kept, for the error list only, and that list
        // is cut at twelve.
        if (std::find(shown.begin(), shown.end(), trimmed(text)) == shown.end()) {
            shown.push_back(trimmed(text));
        }
    }
    if (first < 0) {
        std::string texts;
        for (std::size_t t = 0; t < shown.size() && t < 12; ++t) {
            texts += std::string(t == 0 ? "" : ", ") + "\"" + safeText(shown[t]) + "\"";
        }
        error = name + " shows " + texts + (shown.size() > 12 ? ", ..." : "") + "; '" +
                safeText(wanted) + "' is none of them";
        return false;
    }
    // A stretch that touches an end gives that exact end, as findDisplayedValue does.
    found = first == 0       ? 0.0f
            : last == kSteps ? 1.0f
                             : static_cast<float>(first + last) / (2.0f * kSteps);
    return true;
}

}  // namespace ostrel
