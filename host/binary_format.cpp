/*
 * Works out which platform a plug-in binary was built for from at most its first 4096 bytes.
 * binaryPlatform picks ELF or PE by the leading magic and hands the header to elfPlatform or
 * pePlatform, which read fields with littleEndian and return a platform name. An unreadable, short
 * or unrecognised file gives an empty string. hostPlatform names the running build in the same
 * words, so the two can be compared, and fourCharText and hexText format codes for messages.
 */
#include "ostrel/host/binary_format.h"

#include "ostrel/host/wide.h"

#include <cstdint>
#include <cstdio>
#include <vector>

namespace ostrel {

namespace {

// Reads size bytes starting at at, last byte first, so the bytes 0x4C 0x01 give 0x014C.
std::uint32_t littleEndian(const std::vector<unsigned char>& bytes, std::size_t at, int size) {
    std::uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i) {
        value = (value << 8) | bytes[at + static_cast<std::size_t>(i)];
    }
    return value;
}

std::string elfPlatform(const std::vector<unsigned char>& h) {
    if (h.size() < 20) {
        return "";
    }
    // Byte 4 is the ELF class, where 2 marks a 64-bit file; that tells x86_64 from x32 for the
    // same machine value.
    const bool is64 = h[4] == 2;
    switch (littleEndian(h, 18, 2)) {
    case 3: return "Linux i686";
    case 62: return is64 ? "Linux x86_64" : "Linux x32";
    case 40: return "Linux arm";
    case 183: return "Linux arm64";
    default: return is64 ? "64-bit Linux (unknown processor)" : "32-bit Linux (unknown processor)";
    }
}

std::string pePlatform(const std::vector<unsigned char>& h) {
    if (h.size() < 0x40) {
        return "";
    }
    // The 4-byte value at 0x3C is where the PE signature starts; the check keeps that offset plus
    // the 2-byte field after the signature inside the bytes read.
    const std::size_t pe = littleEndian(h, 0x3C, 4);
    if (pe + 6 > h.size() || h[pe] != 'P' || h[pe + 1] != 'E' || h[pe + 2] != 0 || h[pe + 3] != 0) {
        return "";
    }
    switch (littleEndian(h, pe + 4, 2)) {
    case 0x14C: return "32-bit Windows";
    case 0x8664: return "64-bit Windows";
    case 0xAA64: return "Windows arm64";
    default: return "Windows (unknown processor)";
    }
}

}  // namespace

std::string binaryPlatform(const std::string& path) {
    std::vector<unsigned char> header(4096);
    std::FILE* file = openFile(path, "rb");
    // Shrinks the buffer to what was actually read, so a short or unreadable file leaves a small
    // or empty header that the size checks below turn into an empty result.
    header.resize(file != nullptr ? std::fread(header.data(), 1, header.size(), file) : 0);
    if (file != nullptr) {
        std::fclose(file);
    }
    if (header.size() >= 4 && header[0] == 0x7F && header[1] == 'E' && header[2] == 'L' &&
        header[3] == 'F') {
        return elfPlatform(header);
    }
    if (header.size() >= 2 && header[0] == 'M' && header[1] == 'Z') {
        return pePlatform(header);
    }
    return "";
}

std::string hostPlatform() {
#if defined(_WIN32)
    return sizeof(void*) == 4 ? "32-bit Windows" : "64-bit Windows";
#elif defined(__x86_64__)
    return "Linux x86_64";
#elif defined(__i386__)
    return "Linux i686";
#elif defined(__aarch64__)
    return "Linux arm64";
#else
    return "this platform";
#endif
}

std::string fourCharText(std::int32_t code) {
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        // Takes bytes from the high one down, so 0x41424344 gives "ABCD"; a byte outside printable
        // ASCII shows as '?'.
        const auto c = static_cast<char>((static_cast<std::uint32_t>(code) >> shift) & 0xFF);
        text += (c >= 32 && c < 127) ? c : '?';
    }
    return text;
}

std::string hexText(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
    return text;
}

}  // namespace ostrel
