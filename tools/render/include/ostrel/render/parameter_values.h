// Parameter values as people write them: a plain number from 0 to 1 is
// the interface's own (normalised) value; a number with a unit is read in
// the plug-in's display unit ("-6dB", "-6 dB", "-inf", "440Hz", "50%") and
// turned into the normalised value whose display shows it, by bisection
// over the plug-in's own display (which must rise or fall steadily); any
// other text is one the plug-in shows ("on"), found by looking.
#pragma once

#include <functional>
#include <string>

namespace ostrel {

// A value in some unit; the number may be minus infinity.
struct UnitValue {
    double number = 0.0;
    std::string unit;  // as written: "dB", "Hz", "%", or empty
};

// A plain number within 0..1, the whole text.
bool parseNormalised(const std::string& text, float& value);
// "-6dB", "-6 dB", "-inf", "440Hz", "1.5 kHz", "50%".
bool parseUnitValue(const std::string& text, UnitValue& value);
// What a plug-in's display text says, with its label as the unit when the
// text carries none ("-6.00000" and "dB"; "440 Hz" and ""). Minus infinity
// is read in its usual spellings, the interface's one-byte "-\xB0" among
// them.
bool readDisplay(const std::string& display, const std::string& label, UnitValue& value);
// The factor that turns a number in unit `from` into unit `to` ("kHz" to
// "Hz" is 1000), compared without regard to case; 0 when they are not the
// same kind of unit. An empty `from` fits any unit.
double unitFactor(const std::string& from, const std::string& to);

// The display text at a normalised value (answers false when the plug-in
// failed, with `error` set).
using DisplayAt = std::function<bool(float value, std::string& text, std::string& error)>;

// The normalised value whose display shows `wanted`: the middle of the
// values that show it (or 0 or 1, where those are among them), or the
// nearest where none shows it exactly. False,
// with `error` naming what the display showed, when it does not read as a
// number, is in another unit, does not reach `wanted`, or is not monotone.
// `name` is the parameter's, for messages.
bool findDisplayedValue(const std::string& name, const UnitValue& wanted, const std::string& label,
                        const DisplayAt& displayAt, float& found, std::string& error);

// The normalised value whose display is the text `wanted` ("on", "Exp
// Wid"), compared without regard to case or surrounding blanks: the middle
// of the first stretch of values that show it, or 0 or 1 where those are
// in it. False, with `error` listing the texts the parameter shows, when
// none is `wanted`.
bool findDisplayedText(const std::string& name, const std::string& wanted,
                       const DisplayAt& displayAt, float& found, std::string& error);

}  // namespace ostrel
