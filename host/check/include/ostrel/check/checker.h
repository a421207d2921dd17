// ostrel-check: a battery of host-like checks for any plug-in of this
// interface. Each check has a name ("group.check"), a strictness level from
// which it runs, and an outcome with a one-line detail. Every check runs in
// a process of its own, watched by a timeout, so that a plug-in that
// crashes, calls exit or hangs fails that check and the battery goes on.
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
    int timeout = 0;          // seconds a check may run; 0: each check's default
    bool listChecks = false;  // print the checks instead of running them
    std::string checker;      // the program each check runs in; empty: this one
    // In the process of one check: its name, and the file its verdict goes to.
    std::string runCheck;
    std::string verdictFile;
};

enum class Outcome { pass, fail, skip };

struct CheckResult {
    std::string name;
    Outcome outcome;
    std::string detail;
    double seconds = 0.0;
};

struct CheckRun {
    std::vector<CheckResult> results;
    std::string jsonError;  // why the JSON report could not be written, if it could not
};

// Runs every check up to the strictness, each in a process of its own, and
// answers the results in order. Unless quiet, prints one line per check and
// a summary as it goes; with a JSON file, rewrites it after every check.
// A library that cannot be loaded ends the battery after "loading.library".
CheckRun runChecks(const CheckOptions& options);

// In the process of one check (options.runCheck): runs it and writes the
// verdict. Answers the exit code.
int runCheckHere(const CheckOptions& options);

// The results as a JSON document; `complete` false while the battery runs.
std::string resultsJson(const CheckOptions& options, const std::vector<CheckResult>& results,
                        bool complete);

// One line per check: name, strictness, what it looks for.
std::string checkList();

// Reads the command line; on failure answers false with `error` set (empty
// for --help).
bool parseCheckOptions(const std::vector<std::string>& args, CheckOptions& options,
                       std::string& error);

extern const char* const kCheckUsage;

}  // namespace ostrel
