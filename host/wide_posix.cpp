/*
 * On POSIX a UTF-8 path opens as it stands.
 */
#include "ostrel/host/wide.h"

namespace ostrel {

std::FILE* openFile(const std::string& path, const char* mode) {
    return std::fopen(path.c_str(), mode);
}

}  // namespace ostrel
