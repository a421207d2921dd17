// The renderer's reading path with any file contents: a clear error or a
// correct render through the real plug-in, never a crash.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "ostrel/render/render.h"

namespace {

// One folder for this fuzzing process, emptied at exit.
struct Folder {
    std::string path;
    Folder() {
        char pattern[] = "/tmp/ostrel-fuzz-XXXXXX";
        path = mkdtemp(pattern);
    }
    ~Folder() { std::system(("rm -rf '" + path + "'").c_str()); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Folder folder;
    // The renderer loads and unloads the plug-in on every run; the fuzzer's
    // coverage map must not lose the plug-in's counters, so one load stays.
    static void* const pinned = dlopen(OSTREL_PLUGIN, RTLD_NOW | RTLD_NODELETE);
    (void)pinned;
    ostrel::RenderOptions options;
    options.plugin = OSTREL_PLUGIN;
    options.input = folder.path + "/input.wav";
    options.output = folder.path + "/output.wav";
    options.blockSize = 64;
    options.quiet = true;
    options.isolate = false;  // a crash must reach the fuzzer, and so must coverage
    std::FILE* file = std::fopen(options.input.c_str(), "wb");
    std::fwrite(data, 1, size, file);
    std::fclose(file);
    std::string error;
    if (!ostrel::render(options, error) && error.empty()) {
        std::abort();  // a failure must say what went wrong
    }
    std::remove(options.output.c_str());
    return 0;
}
