#include "ostrel/framework/text_copy.h"

namespace ostrel {

void copyText(char* to, const char* from, std::size_t size) noexcept {
    if (size == 0) {
        return;
    }
    std::size_t n = 0;
    while (n + 1 < size && from[n] != '\0') {
        ++n;
    }
    // A cut inside a character's UTF-8 bytes leaves out the whole character
    // (text in a one-byte character set is cut where it falls).
    if (from[n] != '\0') {
        std::size_t lead = n;
        while (lead > 0 && n - lead < 3 &&
               (static_cast<unsigned char>(from[lead]) & 0xC0) == 0x80) {
            --lead;
        }
        const auto first = static_cast<unsigned char>(from[lead]);
        const std::size_t length = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC2 ? 2 : 1;
        if (lead < n && length > n - lead) {
            n = lead;
        }
    }
    for (std::size_t i = 0; i < n; ++i) {
        to[i] = from[i];
    }
    to[n] = '\0';
}

}  // namespace ostrel
