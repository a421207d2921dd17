// Windows: texts between UTF-8, which every string of the host side holds,
// and the UTF-16 of the operating system's wide-character functions.
#pragma once

#if defined(_WIN32)
#include <string>

namespace ostrel {

std::wstring widen(const std::string& utf8);
std::string narrow(const std::wstring& utf16);

}  // namespace ostrel
#endif
