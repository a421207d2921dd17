// ostrel-render: an audio file through a plug-in, from the command line.
// Exit code: 0 written, 1 a failure (the plug-in's included), 2 a usage error.
// Started with "--sandbox TOKEN --bridge", it is the bridge: the process
// that holds the plug-in for a render.
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "ostrel/host/bridge.h"
#include "ostrel/host/sandbox.h"
#include "ostrel/render/render.h"
#include "ostrel/tool/stop_signals.h"

int main(int argc, char** argv) {
    if (argc >= 4 && std::strcmp(argv[1], "--sandbox") == 0 &&
        std::strcmp(argv[3], "--bridge") == 0) {
        return ostrel::runBridge(argv[2]);
    }
    if (argc >= 2 && std::strcmp(argv[1], "--sandbox-init") == 0) {
        return ostrel::runSandboxInit(std::vector<std::string>(argv + 1, argv + argc));
    }
    ostrel::keepToolToItself();
    ostrel::stopOnSignals();
    std::signal(SIGPIPE, SIG_IGN);  // a closed pipe fails a write instead
    std::signal(SIGXFSZ, SIG_IGN);  // and so does a file too large for the limit
    ostrel::RenderOptions options;
    const ostrel::CommandLine commandLine = ostrel::renderCommandLine(options);
    const int code = commandLine.run(std::vector<std::string>(argv + 1, argv + argc),
                                     [&](const std::vector<std::string>& operands) {
                                         std::string error;
                                         if (!ostrel::takeOperands(operands, options, error)) {
                                             return commandLine.usageError(error);
                                         }
                                         return ostrel::render(options);
                                     });
    ostrel::endAsSignalled();
    return code;
}
