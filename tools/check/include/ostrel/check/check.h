// One check of ostrel-check: a small named unit in a group, with the
// strictness from which it runs, what it looks for, and the function that
// runs it. Each check runs in a process of its own, on a context of its
// own (check_context.h); the registry (registry.cpp) lists them in order,
// and each group keeps its checks in a file of its own (checks_GROUP.cpp).
#pragma once

#include <string>
#include <vector>

#include "ostrel/check/checker.h"

namespace ostrel {

struct Verdict {
    Outcome outcome;
    std::string detail;
    // No instance can be made (the entry refused a version-1 host, or the
    // record cannot be driven): the checks after this one skip.
    bool noInstance = false;
    // Every case the detail sums up ("... (and 3 more)"), for the report.
    std::vector<std::string> occurrences = {};
    // A failure that breaches the interface's letter only as far as hosts in
    // use tolerate: it stays FAIL, and the verdict for users says which.
    bool tolerated = false;
};

inline Verdict pass(std::string detail = "") { return {Outcome::pass, std::move(detail)}; }
inline Verdict fail(std::string reason) { return {Outcome::fail, std::move(reason)}; }
inline Verdict skip(std::string why) { return {Outcome::skip, std::move(why)}; }
// Not a fault, but what a developer wants to know: a default left as it
// was, output that differs from run to run on purpose, ...
inline Verdict note(std::string what) { return {Outcome::note, std::move(what)}; }
class Plugin;
// `passed` when the plug-in's text requests showed no fault; else a failure
// naming the first and counting the others, every one of them in the
// report, and tolerated when all of them stayed within what hosts give.
Verdict textVerdict(const Plugin& plugin, std::string passed);

class CheckContext;

// Findings the checker judges again itself, where it can drive the plug-in
// in a bridge (judged_in_tool.h).
enum class ToolJudge { none, finiteOutput, silence };

struct Check {
    const char* name;  // "group.check"
    int strictness;    // runs from this strictness up
    int seconds;       // time it may take at strictness 1, before the timeout grows
    const char* what;  // one line for --list-checks
    Verdict (*run)(CheckContext& context);
    // The checker drives it: it fuzzes, then the checker shrinks what it
    // found through runs of its own (fuzz_driver.h).
    bool fuzzes = false;
    ToolJudge judge = ToolJudge::none;
};

// Each group's checks, in the order they run.
std::vector<Check> loadingChecks();
std::vector<Check> requestChecks();
std::vector<Check> programChecks();
std::vector<Check> parameterChecks();
std::vector<Check> processingChecks();
std::vector<Check> realtimeChecks();
std::vector<Check> lifecycleChecks();
std::vector<Check> costChecks();
std::vector<Check> fuzzChecks();

// Every check, group after group; the first loads the library.
const std::vector<Check>& allChecks();
const Check* findCheck(const std::string& name);
// "loading" for "loading.library".
std::string groupOf(const std::string& checkName);
// Seconds a check may run at a strictness before it counts as hung.
int defaultTimeout(const Check& check, int strictness);

}  // namespace ostrel
