// Which platform and word size a binary file is built for, read from its
// header, so that a host can say why a plug-in cannot be loaded.
#pragma once

#include <cstdint>
#include <string>

namespace ostrel {

// "Linux x86_64", "32-bit Windows" and the like, or an empty text for a file
// that is neither an ELF nor a PE binary. A file that cannot be read gives
// an empty text too.
std::string binaryPlatform(const std::string& path);

// The platform whose plug-ins this host loads, in the same words.
std::string hostPlatform();

// A 32-bit value as hosts print record fields: "0x56737450".
std::string hexText(std::uint32_t value);

// A four-character code as its characters, first from the most significant
// byte: "VstP" for the record's magic; '?' stands for an unprintable byte.
std::string fourCharText(std::int32_t code);

}  // namespace ostrel
