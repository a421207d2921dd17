/// @file
/// Texts into a host's buffers, cut to the sizes the interface gives:
/// parameter names, labels and value texts hold 8 characters, program
/// names 23, each with a NUL after them. Writing past those sizes is the
/// commonest fault a host finds in a plug-in.
#pragma once

#include <cstddef>

#include "ostrel/framework/aeffect.h"

namespace ostrel {

/// Copies `from` into `to`, a buffer of `size` bytes: at most `size` - 1
/// bytes and a NUL, cut before a character whose UTF-8 bytes would not all
/// fit. Nothing is written when `size` is 0.
void copyText(char* to, const char* from, std::size_t size) noexcept;

/// A parameter's name, label or value text: 8 characters at most.
inline void copyParameterText(char* to, const char* from) noexcept {
    copyText(to, from, kParameterTextSize);
}

/// A program's name: 23 characters at most.
inline void copyProgramName(char* to, const char* from) noexcept {
    copyText(to, from, kProgramNameSize);
}

}  // namespace ostrel
