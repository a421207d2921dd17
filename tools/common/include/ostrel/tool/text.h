// Texts that came from elsewhere (a plug-in's names and printed words, a
// file name), made safe for a terminal or a JSON document: nothing in them
// can move the cursor, clear a line or set a window's title, and bytes that
// are not UTF-8 are shown, not lost.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace ostrel {

// The length of the UTF-8 sequence starting at `i` (2 to 4 bytes), or 0 if
// none is there: a lone byte, an overlong form, a surrogate, or past U+10FFFF.
std::size_t utf8Length(const std::string& text, std::size_t i);

// `text` for a terminal: control characters (C0, DEL and C1), characters
// that change what is shown without being seen (direction overrides,
// zero-width and format characters, line separators) and bytes that are
// not UTF-8 become escapes ("\x1b", "\u009b", "\u202e"); everything else,
// letters of every script included, stays as it is.
std::string safeText(const std::string& text);

// "1 channel", "2 channels": a count with its noun, singular or plural
// (`plural` where it is not the noun and "s").
std::string counted(long long count, const std::string& noun, const std::string& plural = "");
// `text` without the blanks and tabs around it.
std::string trimmed(const std::string& text);

// "a, b or c": items in a sentence.
std::string listed(const std::vector<std::string>& items);

// `text` as a JSON string, quotes included. Bytes that are not UTF-8 are
// escaped as the characters of the same number, so that the document stays
// valid and nothing is lost.
std::string jsonString(const std::string& text);

}  // namespace ostrel
