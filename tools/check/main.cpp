// ostrel-check: puts a plug-in binary through a battery of host-like checks.
// Exit code: 0 nothing failed, 1 a check failed, 2 a usage error or the
// checker's own trouble. Started with "--sandbox TOKEN --run-check NAME",
// it is the process of one check; on Linux, with "--sandbox TOKEN
// --bridge", the bridge in which the checker drives a plug-in itself.
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "ostrel/check/checker.h"
#include "ostrel/host/bridge.h"
#include "ostrel/host/sandbox.h"
#include "ostrel/tool/stop_signals.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

std::optional<int> asChild(const std::vector<std::string>& args) {
#if !defined(_WIN32)
    if (args.size() >= 3 && args[0] == "--sandbox" && args[2] == "--bridge") {
        return ostrel::runBridge(args[1]);
    }
#endif
    if (args.size() >= 2 && args[0] == "--sandbox") {
        return ostrel::runCheckChild(args);
    }
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
#if defined(_WIN32)
    SetConsoleOutputCP(CP_UTF8);  // names and texts are printed as UTF-8
#endif
    std::vector<std::string> args = ostrel::programArguments(argc, argv);
    if (const std::optional<int> code = asChild(args)) {
        return *code;
    }
#if !defined(_WIN32)
    if (!args.empty() && args[0] == "--sandbox-init") {
        return ostrel::runSandboxInit(args, asChild);
    }
#endif
    ostrel::CheckOptions options;
    const ostrel::CommandLine commandLine = ostrel::checkCommandLine(options);
#if !defined(_WIN32)
    ostrel::keepToolToItself();
#endif
    ostrel::stopOnSignals();
    const int code = commandLine.run(args, [&](const std::vector<std::string>& operands) {
        if (options.listChecks) {
            std::fputs(ostrel::checkList().c_str(), stdout);
            return 0;
        }
        if (operands.size() != 1) {
            return commandLine.usageError("one PLUGIN is needed");
        }
        if (ostrel::namesNothing(operands[0])) {
            return commandLine.usageError(operands[0] + ": no such file");
        }
        options.plugin = operands[0];
        if (!options.replay.empty() && (!options.json.empty() || !options.junit.empty() ||
                                        !options.only.empty() || !options.skip.empty())) {
            return commandLine.usageError(
                "--replay runs no checks, so --json, --junit, --only and --skip do not go "
                "with it");
        }
        if (!options.replay.empty()) {
            std::string usage;
            const int replayed = ostrel::runReplay(options, usage);
            return usage.empty() ? replayed : commandLine.usageError(usage);
        }
        const ostrel::CheckRun run = ostrel::runChecks(options);
        if (run.interrupted) {
            std::fprintf(stderr, "ostrel-check: interrupted%s\n",
                         options.json.empty() ? "" : "; the report says \"complete\": false");
            return 2;
        }
        if (!run.toolError.empty()) {
            return ostrel::failure("ostrel-check", run.toolError, 2);
        }
        for (const auto& result : run.results) {
            if (result.outcome == ostrel::Outcome::fail) {
                return 1;
            }
        }
        return 0;
    });
    ostrel::endAsSignalled();
    return code;
}
