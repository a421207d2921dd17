// ostrel-check: puts a plug-in binary through a battery of host-like checks.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "checker.h"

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
    const auto results = ostrel::runChecks(options);
    if (!options.json.empty()) {
        std::ofstream json(options.json);
        json << ostrel::resultsJson(options, results);
        if (!json) {
            std::fprintf(stderr, "ostrel-check: cannot write %s\n", options.json.c_str());
            return 2;
        }
    }
    for (const auto& result : results) {
        if (result.outcome == ostrel::Outcome::fail) {
            return 1;
        }
    }
    return 0;
}
