// Linux: a check's process is this program, or the bridge of the
// plug-in's binary kind.
#include <unistd.h>

#include "isolation.h"
#include "ostrel/host/bridge_kinds.h"

namespace ostrel {

std::string selfPath() { return runningProgram(); }

bool prepareCheckProcess(const std::string& program, const std::string& plugin, bool readOnlyFiles,
                         Sandbox& sandbox, CheckProcess& process, std::string& trouble) {
    BridgeLaunch launch;
    if (!bridgeFor(plugin, program, "checking", launch, trouble) ||
        (readOnlyFiles && !confineFiles(launch, trouble))) {
        return false;
    }
    process.program = launch.program;
    process.plugin = launch.pluginPath(plugin);
    process.kind = launch.label;
    launch.prepare(sandbox);
    process.memory = launch.share(sizeof(VerdictBox), trouble);
    return process.memory != nullptr;
}

}  // namespace ostrel
