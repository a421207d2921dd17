// What both platforms' sandboxes share.
#include <string>

#include "ostrel/host/sandbox.h"

namespace ostrel {

std::string lastLineOf(const std::string& printed) {
    std::string last;
    std::size_t end = printed.size();
    while (end > 0) {
        const std::size_t start = printed.rfind('\n', end - 1);
        const std::size_t from = start == std::string::npos ? 0 : start + 1;
        std::string line = printed.substr(from, end - from);
        while (!line.empty() &&
               (line.back() == '\r' || line.back() == ' ' || line.back() == '\n')) {
            line.pop_back();
        }
        if (!line.empty()) {
            last = line;
            break;
        }
        end = start == std::string::npos ? 0 : start;
    }
    constexpr std::size_t kMost = 160;
    return last.size() > kMost ? last.substr(0, kMost) + "..." : last;
}

}  // namespace ostrel
