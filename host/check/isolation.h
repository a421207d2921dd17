// Running one check in a process of its own, so that whatever the plug-in
// does there (crash, overflow its stack, call exit, hang) ends that process
// and not the checker. The child writes its verdict into a file; the parent
// reads it, or else says what ended the child.
#pragma once

#include <string>
#include <vector>

#include "ostrel/check/check.h"

namespace ostrel {

// The path of the running program.
std::string selfPath();
// A folder for the checker's scratch files.
std::string scratchFolder();

struct ChildEnd {
    enum class Kind { exited, crashed, timedOut, notStarted } kind;
    long code;           // the exit code, signal or exception number
    std::string detail;  // the crash's name, or why the child did not start
    double seconds;
};

// Runs `program` with `arguments`, its output into `logFile` and nothing on
// its input, for at most `timeoutSeconds`.
ChildEnd runChild(const std::string& program, const std::vector<std::string>& arguments,
                  const std::string& logFile, int timeoutSeconds);

// In the child: the file its verdict goes to, opened at once so that a
// crash handler (installed by guardCrashes, on an alternate stack where
// the platform has one) can still write "CRASH what" into it.
bool openVerdictFile(const std::string& path);
void writeVerdict(const Verdict& verdict);
void guardCrashes();

// In the parent: the verdict of a child that ended as `end`, from what it
// wrote to `verdictFile` and, when it gave none, the last line of `logFile`.
Verdict verdictOfChild(const ChildEnd& end, const std::string& verdictFile,
                       const std::string& logFile, int timeoutSeconds);

}  // namespace ostrel
