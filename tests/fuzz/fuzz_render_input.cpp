// The renderer's reading path with any file contents: the audio reader
// opens, measures and reads it to the end, or says why it cannot; it never
// crashes.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ostrel/audio/audio_file.h"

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
    const std::string input = folder.path + "/input.wav";
    std::FILE* file = std::fopen(input.c_str(), "wb");
    std::fwrite(data, 1, size, file);
    std::fclose(file);
    ostrel::AudioReader reader;
    std::string error;
    if (!reader.open(input, 0.0, nullptr, error)) {
        if (error.empty()) {
            std::abort();  // a failure must say what went wrong
        }
        return 0;
    }
    const int channels = reader.info().channels;
    if (channels <= 0 || channels > 1024) {
        return 0;
    }
    std::vector<std::vector<float>> planes(static_cast<std::size_t>(channels),
                                           std::vector<float>(256));
    std::vector<float*> pointers;
    for (auto& plane : planes) {
        pointers.push_back(plane.data());
    }
    while (reader.read(pointers.data(), 256) > 0) {
    }
    return 0;
}
