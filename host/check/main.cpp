// ostrel-check: puts a plug-in binary through a battery of host-like checks.
// Exit code: 0 nothing failed, 1 a check failed, 2 a usage error or a report
// that could not be written.
#include <cstdio>
#include <string>
#include <vector>

#include "ostrel/check/checker.h"

int main(int argc, char** argv) {
    ostrel::CheckOptions options;
    std::string error;
    if (!ostrel::parseCheckOptions(std::vector<std::string>(argv + 1, argv + argc), options,
                                   error)) {
        if (error.empty()) {
            std::fputs(ostrel::kCheckUsage, stdout);
            return 0;
        }
        std::fprintf(stderr, "ostrel-check: %s\n%s", error.c_str(), ostrel::kCheckUsage);
        return 2;
    }
    if (options.listChecks) {
        std::fputs(ostrel::checkList().c_str(), stdout);
        return 0;
    }
    if (!options.runCheck.empty()) {
        return ostrel::runCheckHere(options);
    }
    const ostrel::CheckRun run = ostrel::runChecks(options);
    if (!run.jsonError.empty()) {
        std::fprintf(stderr, "ostrel-check: %s\n", run.jsonError.c_str());
        return 2;
    }
    for (const auto& result : run.results) {
        if (result.outcome == ostrel::Outcome::fail) {
            return 1;
        }
    }
    return 0;
}
