/*
 * Makes outside text safe to show: each byte is copied or replaced by an escape, and utf8Length
 * decides, for both safeText and jsonString, where a valid multi-byte sequence starts and ends.
 * Small helpers for counts, lists and trimming sit beside them.
 */
#include "ostrel/tool/text.h"

#include <cstdio>

namespace ostrel {

std::size_t utf8Length(const std::string& text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    // Lead bytes 0x80 to 0xC1 give 0: continuation bytes, and 0xC0 or 0xC1, which only start
    // overlong two-byte forms; 0xF5 and up would pass U+10FFFF.
    const std::size_t length = lead < 0xC2   ? 0
                               : lead < 0xE0 ? 2
                               : lead < 0xF0 ? 3
                               : lead < 0xF5 ? 4
                                             : 0;
    // A sequence cut short by the text's end counts as none, so its bytes are escaped one by one.
    if (length == 0 || i + length > text.size()) {
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) {
            return 0;
        }
    }
    // No overlong three- and four-byte forms, no surrogates, nothing past U+10FFFF.
    const unsigned char second = byte(i + 1);
    // For example E0 80 80 (an overlong U+0000), ED A0 80 (U+D800) and F4 90 80 80 (U+110000) are
    // refused here.
    if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) ||
        (lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second > 0x8F)) {
        return 0;
    }
    return length;
}

namespace {

std::string escaped(const char* pattern, unsigned value) {
    // The longest escape, \U0010ffff, is ten characters plus its terminator.
    char text[12];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

// The code point of the UTF-8 sequence of `length` bytes at `i`.
unsigned codePoint(const std::string& text, std::size_t i, std::size_t length) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
    // The lead byte keeps 7 minus `length` bits: for C3 A9 the mask is 0x1F, giving 0x03, then
    // (0x03 << 6) | 0x29 = 0xE9.
    unsigned point = byte(0) & (0xFFu >> (length + 1));
    for (std::size_t k = 1; k < length; ++k) {
        point = (point << 6) | (byte(k) & 0x3Fu);
    }
    return point;
}

// Characters a terminal does not show, or shows as something else, though
// they change what is shown: format characters (the direction overrides
// and isolates, zero-width ones, the byte order mark, the tags) and the
// line and paragraph separators.
bool changesWhatIsShown(unsigned point) {
    static const struct {
        unsigned first, last;
    } ranges[] = {
        {0x00AD, 0x00AD}, {0x061C, 0x061C}, {0x180E, 0x180E}, {0x200B, 0x200F},   {0x2028, 0x202E},
        {0x2060, 0x206F}, {0xFEFF, 0xFEFF}, {0xFFF9, 0xFFFB}, {0xE0000, 0xE007F},
    };
    for (const auto& range : ranges) {
        if (point >= range.first && point <= range.last) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::string safeText(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
            ++i;
        } else if (const std::size_t length = c >= 0x80 ? utf8Length(text, i) : 0) {
            // U+0080 to U+009F, the C1 controls, are "\xC2\x80" to "\xC2\x9F".
            const unsigned point = codePoint(text, i, length);
            // A valid sequence is at least U+0080, so below 0xA0 only the C1 controls are caught
            // here.
            if (point < 0xA0 || changesWhatIsShown(point)) {
                out += escaped(point > 0xFFFF ? "\\U%08x" : "\\u%04x", point);
            } else {
                out.append(text, i, length);
            }
            i += length;
        } else {
            // Reached for C0 controls, DEL and any byte that starts no valid sequence.
            out += escaped("\\x%02x", c);
            ++i;
        }
    }
    return out;
}

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return "";
    }
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::string counted(long long count, const std::string& noun, const std::string& plural) {
    // Any count but 1, zero and negatives included, takes the plural: 0 gives "0 channels".
    return std::to_string(count) + " " + (count == 1 ? noun : plural.empty() ? noun + "s" : plural);
}

std::string listed(const std::vector<std::string>& items) {
    std::string list;
    for (std::size_t i = 0; i < items.size(); ++i) {
        // One item stands alone, two give "a or b", and none give an empty text.
        list += (i == 0 ? "" : i + 1 == items.size() ? " or " : ", ") + items[i];
    }
    return list;
}

std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            ++i;
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
            ++i;
        } else if (const std::size_t length = c >= 0x80 ? utf8Length(text, i) : 0) {
            // Unlike safeText, valid sequences stay whole here, C1 controls and format characters
            // included.
            out.append(text, i, length);
            i += length;
        } else {
            out += escaped("\\u%04x", c);
            ++i;
        }
    }
    return out + "\"";
}

}  // namespace ostrel
