// ostrel-render: an audio file through a plug-in, from the command line.
// Exit code: 0 written, 1 a failure (the plug-in's included), 2 a usage error.
#include <cstdio>
#include <string>
#include <vector>

#include "ostrel/render/render.h"
#include "tool_main.h"

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    std::string error;
    const auto options = ostrel::parseRenderOptions(args, error);
    if (!options) {
        if (error.empty()) {  // --help
            std::fputs(ostrel::kRenderUsage, stdout);
            return 0;
        }
        return ostrel::usageError("ostrel-render", error, ostrel::kRenderUsage);
    }
    if (!ostrel::render(*options, error)) {
        return ostrel::failure("ostrel-render", error, 1);
    }
    return 0;
}
