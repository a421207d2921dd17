// ostrel-bridge: the process that holds a plug-in for a Linux tool, built
// for each binary kind the tools take (64- and 32-bit Linux, and Windows
// under wine). Started with "--sandbox TOKEN --bridge" it serves a render; with
// "--sandbox TOKEN --run-check NAME ... -- PLUGIN" it runs one check.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "ostrel/check/checker.h"
#include "ostrel/host/bridge.h"
#include "ostrel/host/sandbox.h"

namespace {

std::optional<int> asChild(const std::vector<std::string>& args) {
    if (args.size() >= 3 && args[0] == "--sandbox" && args[2] == "--bridge") {
        return ostrel::runBridge(args[1]);
    }
    if (args.size() >= 3 && args[0] == "--sandbox" && args[2] == "--run-check") {
        return ostrel::runCheckChild(args);
    }
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args = ostrel::programArguments(argc, argv);
    if (const std::optional<int> code = asChild(args)) {
        return *code;
    }
#if !defined(_WIN32)
    if (!args.empty() && args[0] == "--sandbox-init") {
        return ostrel::runSandboxInit(args, asChild);
    }
#endif
    std::fputs(
        "ostrel-bridge holds a plug-in for ostrel-render and ostrel-check, which start it;\n"
        "it is not run by hand\n",
        stderr);
    return 2;
}
