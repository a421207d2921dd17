// Windows: no bridge, so no check is judged in the checker; a check's own
// process gives its verdict.
#include "judged_in_tool.h"

namespace ostrel {

std::optional<Verdict> judgeInTool(const Check&, const CheckOptions&, int, bool&, std::string&) {
    return std::nullopt;
}

}  // namespace ostrel
