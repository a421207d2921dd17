// ostrel-render: an audio file through a plug-in, from the command line.
// Exit code: 0 written, 1 a failure (the plug-in's included), 2 a usage error.
// Started with "--sandbox TOKEN --bridge", it is the bridge: the process
// that holds the plug-in for a render.
#include <csignal>
#include <optional>
#include <string>
#include <vector>

#include "ostrel/host/bridge.h"
#include "ostrel/host/sandbox.h"
#include "ostrel/render/render.h"
#include "ostrel/tool/stop_signals.h"

namespace {

std::optional<int> asChild(const std::vector<std::string>& args) {
    if (args.size() >= 3 && args[0] == "--sandbox" && args[2] == "--bridge") {
        return ostrel::runBridge(args[1]);
    }
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args = ostrel::programArguments(argc, argv);
    if (const std::optional<int> code = asChild(args)) {
        return *code;
    }
    if (!args.empty() && args[0] == "--sandbox-init") {
        return ostrel::runSandboxInit(args, asChild);
    }
    ostrel::keepToolToItself();
    ostrel::stopOnSignals();
    std::signal(SIGPIPE, SIG_IGN);  // a closed pipe fails a write instead
    std::signal(SIGXFSZ, SIG_IGN);  // and so does a file too large for the limit
    ostrel::RenderOptions options;
    const ostrel::CommandLine commandLine = ostrel::renderCommandLine(options);
    const int code = commandLine.run(args, [&](const std::vector<std::string>& operands) {
        std::string error;
        if (!ostrel::takeOperands(operands, options, error)) {
            return commandLine.usageError(error);
        }
        return ostrel::render(options);
    });
    ostrel::endAsSignalled();
    return code;
}
