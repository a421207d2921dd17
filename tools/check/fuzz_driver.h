// The fuzzer's half in the checker: a check that fuzzes (Check::fuzzes)
// runs in its process; a fault it finds is shrunk by replays, each in a
// process of its own, and written as a replay file that --replay runs.
#pragma once

#include <string>
#include <vector>

#include "ostrel/check/check.h"
#include "ostrel/check/checker.h"

namespace ostrel {

// The fuzzing check, with the results of the checks before it (whether the
// plug-in randomises its output on purpose is read from them).
CheckResult runFuzzCheck(const Check& check, const CheckOptions& options,
                         const std::vector<CheckResult>& before, bool& interrupted,
                         std::string& trouble);

}  // namespace ostrel
