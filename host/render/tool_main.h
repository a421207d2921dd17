// The error convention both command-line tools keep: a usage error is
// "TOOL: what" and the usage on stderr, exit code 2; a failure is
// "TOOL: what" on stderr with the tool's own exit code.
#pragma once

#include <cstdio>
#include <string>

namespace ostrel {

inline int usageError(const char* tool, const std::string& what, const char* usage) {
    std::fprintf(stderr, "%s: %s\n%s", tool, what.c_str(), usage);
    return 2;
}

inline int failure(const char* tool, const std::string& what, int code) {
    std::fprintf(stderr, "%s: %s\n", tool, what.c_str());
    return code;
}

}  // namespace ostrel
