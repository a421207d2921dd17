// Findings the checker judges itself, from what it saw the plug-in do, so
// that nothing the plug-in's process writes afterwards (the verdict it
// leaves among it) can change them. On Linux the plug-in runs in its
// bridge, driven from the checker as a host drives it, and its outputs, its
// inputs and the samples around its outputs are read here after each chunk.
// The Windows checkers have no bridge: a check's own process gives its
// verdict there.
#pragma once

#include <optional>
#include <string>

#include "ostrel/check/check.h"

namespace ostrel {

// The checker's own verdict on the check's findings (check.judge): a
// failure, or a pass of what it saw. None where the check is not judged so
// or the platform cannot, or where the checker was interrupted
// (`interrupted`) or had trouble of its own (`trouble`). Every step has
// `timeout` seconds.
std::optional<Verdict> judgeInTool(const Check& check, const CheckOptions& options, int timeout,
                                   bool& interrupted, std::string& trouble);

}  // namespace ostrel
