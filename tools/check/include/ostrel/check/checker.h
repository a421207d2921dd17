// ostrel-check: a battery of host-like checks for any plug-in of this
// interface. Each check has a name ("group.check"), a strictness level from
// which it runs, and an outcome with a one-line detail. Every check runs in
// a sandbox of its own (ostrel/host/sandbox.h), watched by a timeout, so
// that a plug-in that crashes, calls exit, hangs or starts processes fails
// that check, leaves nothing running, and the battery goes on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ostrel/tool/command_line.h"

namespace ostrel {

struct CheckOptions {
    std::string plugin;
    int strictness = 5;                    // 1 to 10: higher runs more checks and more rounds
    int seed = 1;                          // for every random value the checks use
    std::string json;                      // where to write the results as JSON, if anywhere
    std::string junit;                     // where to write them as JUnit XML, if anywhere
    std::vector<std::string> only;         // checks or groups to run; empty: all
    std::vector<std::string> skip;         // checks or groups to leave out
    bool timing = true;                    // false skips checks that only measure time
    bool quiet = false;                    // print nothing (the caller reads the results)
    int timeout = 0;                       // seconds a check may run; 0: each check's default
    bool listChecks = false;               // print the checks instead of running them
    std::string replay;                    // a replay file to run instead of the checks
    std::string checker;                   // the program each check runs in; empty: this one
    std::optional<std::string> isolation;  // "files": the plug-in changes no file, has no network
    // In the process of one check: its name.
    std::string runCheck;
};

// A note is no fault: it does not change the exit code.
enum class Outcome { pass, fail, skip, note };

struct CheckResult {
    std::string name;
    Outcome outcome = Outcome::skip;
    std::string detail;
    double seconds = 0.0;
    bool noInstance = false;                    // the check found that no instance can be made
    std::vector<std::string> occurrences = {};  // every case the detail sums up
    bool tolerated = false;  // a failure hosts in use tolerate (check.h's Verdict)
};

struct CheckRun {
    std::vector<CheckResult> results;
    // The checker's own trouble (a report that cannot be written, a process
    // that cannot be started): the battery stops, and the exit code is 2.
    std::string toolError;
    bool interrupted = false;  // told to stop (stop_signals.h)
};

// Runs every check up to the strictness, each in a sandbox of its own, and
// answers the results in order. Unless quiet, prints one line per check and
// a summary as it goes; with a JSON file, rewrites it after every check.
// A library that cannot be loaded ends the battery after "loading.library";
// when no instance can be made, the checks after "loading.creates" skip.
CheckRun runChecks(const CheckOptions& options);

// In the process of one check (options.runCheck), started by runChecks:
// runs it and leaves the verdict. `token` follows "--sandbox". Answers the
// exit code.
int runCheckHere(const CheckOptions& options, const std::string& token);
// The same, from the child's arguments: "--sandbox TOKEN --run-check NAME
// ... -- PLUGIN".
int runCheckChild(const std::vector<std::string>& args);

// Runs the host steps of options.replay, as the fuzzer wrote them, on the
// plug-in, printing each step and where the fault appears. Answers the exit
// code: 0 no fault, 1 the fault, 2 a usage mistake (a file that is no
// replay, or whose steps do not fit the plug-in: `usage` says what) or the
// checker's own trouble.
int runReplay(const CheckOptions& options, std::string& usage);

// The line for users that ends the report: the failures a host in use
// would meet, and apart from them those that only breach the interface's
// letter as far as hosts in use tolerate (such as a text longer than the
// interface allows, within the room hosts give). Both are FAIL alike.
std::string usersVerdict(const std::vector<CheckResult>& results);

// The results as a JSON document; `complete` false while the battery runs.
std::string resultsJson(const CheckOptions& options, const std::vector<CheckResult>& results,
                        bool complete);

// The results as JUnit XML, which CI systems read: one test case per check,
// a failure for FAIL, skipped for SKIP, and a NOTE as the case's output.
std::string resultsJunit(const CheckOptions& options, const std::vector<CheckResult>& results);

// One line per check: name, strictness, what it looks for.
std::string checkList();

// The command line of ostrel-check, filling `options`.
CommandLine checkCommandLine(CheckOptions& options);

}  // namespace ostrel
