// ostrel-render: an audio file through a plug-in, from the command line.
#include <cstdio>
#include <string>
#include <vector>

#include "render.h"

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    std::string error;
    const auto options = ostrel::parseRenderOptions(args, error);
    if (!options) {
        if (error.empty()) {  // --help
            std::fputs(ostrel::kRenderUsage, stdout);
            return 0;
        }
        std::fprintf(stderr, "ostrel-render: %s\n%s", error.c_str(), ostrel::kRenderUsage);
        return 2;
    }
    if (!ostrel::render(*options, error)) {
        std::fprintf(stderr, "ostrel-render: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
