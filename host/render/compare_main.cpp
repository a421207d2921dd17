// ostrel-compare: the level of an audio file, or how a second one differs.
//   ostrel-compare FILE          RMS and peak level
//   ostrel-compare BEFORE AFTER  both levels, the change, and the largest
//                                sample difference
#include <cstdio>
#include <string>

#include "sound_compare.h"

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fputs("usage: ostrel-compare FILE [OTHER]\n", stderr);
        return 2;
    }
    std::string error;
    const auto first = ostrel::measureSound(argv[1], error);
    const auto second = argc == 3 ? ostrel::measureSound(argv[2], error) : first;
    if (!first || !second) {
        std::fprintf(stderr, "ostrel-compare: %s\n", error.c_str());
        return 1;
    }
    if (argc == 2) {
        std::printf("RMS %s, peak %s\n", ostrel::decibelText(first->rms).c_str(),
                    ostrel::decibelText(first->peak).c_str());
        return 0;
    }
    const auto difference = ostrel::largestDifference(argv[1], argv[2], error);
    if (!difference) {
        std::fprintf(stderr, "ostrel-compare: %s\n", error.c_str());
        return 1;
    }
    std::printf("RMS %s -> %s, largest sample difference %g\n",
                ostrel::decibelText(first->rms).c_str(), ostrel::decibelText(second->rms).c_str(),
                *difference);
    return 0;
}
