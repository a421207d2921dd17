// Files and texts the same on every platform: paths are UTF-8 in every
// string of the host side, and on Windows they meet the operating system's
// wide-character (UTF-16) functions.
#pragma once

#include <cstdio>
#include <string>

namespace ostrel {

// fopen for a UTF-8 path.
std::FILE* openFile(const std::string& path, const char* mode);

#if defined(_WIN32)
std::wstring widen(const std::string& utf8);
std::string narrow(const std::wstring& utf16);
#endif

}  // namespace ostrel
