// ostrel-check: a battery of host-like tests for any plug-in of this
// interface. Each check has a name ("group.check"), a strictness level at
// which it starts to run, and an outcome with a one-line detail.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ostrel {

struct CheckOptions {
    std::string plugin;
    int strictness = 5;       // 1 to 10: higher runs more checks and more rounds
    std::uint32_t seed = 1;   // for every random value the checks use
    std::string json;         // where to write the results as JSON, if anywhere
    bool timing = true;       // false skips checks that only measure time
    bool quiet = false;       // print nothing (the caller reads the results)
};

enum class Outcome { pass, fail, skip };

struct CheckResult {
    std::string name;
    Outcome outcome;
    std::string detail;
};

// Runs every check up to the strictness and answers the results, in order.
// Unless quiet, prints one line per check and a summary as it goes. A
// plug-in that cannot be loaded gives one failed check, "loading.library".
std::vector<CheckResult> runChecks(const CheckOptions& options);

// The results as a JSON document.
std::string resultsJson(const CheckOptions& options, const std::vector<CheckResult>& results);

// Reads the command line; on failure answers false with `error` set (empty
// for --help).
bool parseCheckOptions(const std::vector<std::string>& args, CheckOptions& options,
                       std::string& error);

extern const char* const kCheckUsage;

}  // namespace ostrel
