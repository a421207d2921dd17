// ostrel-compare: the level of an audio file, or how a second one differs.
//   ostrel-compare FILE          RMS and peak level, and samples that are no number
//   ostrel-compare BEFORE AFTER  both levels, the largest sample difference,
//                                and what else differs
// Exit code: 0 the same (or one file measured), 1 they differ, 2 an error.
#include <cstdio>
#include <string>
#include <vector>

#include "ostrel/render/sound_compare.h"
#include "tool_main.h"

namespace {

const char* const kUsage =
    "usage: ostrel-compare FILE [OTHER]\n"
    "Prints FILE's RMS and peak level; with OTHER, how OTHER differs from FILE.\n"
    "Exit code: 0 the same (or one file measured), 1 they differ, 2 an error.\n";

std::string nonFiniteText(long long count) {
    return count == 0 ? "" : ", " + std::to_string(count) + " samples NaN or infinite";
}

int compare(const std::vector<std::string>& files) {
    if (files.size() != 1 && files.size() != 2) {
        return ostrel::usageError("ostrel-compare", "one or two files are needed", kUsage);
    }
    std::string error;
    const auto first = ostrel::measureSound(files[0], error);
    const auto second = files.size() == 2 ? ostrel::measureSound(files[1], error) : first;
    if (!first || !second) {
        return ostrel::failure("ostrel-compare", error, 2);
    }
    if (files.size() == 1) {
        std::printf("RMS %s, peak %s%s\n", ostrel::decibelText(first->rms).c_str(),
                    ostrel::decibelText(first->peak).c_str(),
                    nonFiniteText(first->nonFinite).c_str());
        return 0;
    }
    const auto difference = ostrel::compareSounds(files[0], files[1], error);
    if (!difference) {
        return ostrel::failure("ostrel-compare", error, 2);
    }
    std::string declared;
    for (const std::string& what : difference->declared) {
        declared += (declared.empty() ? "; they differ in " : ", ") + what;
    }
    std::printf("RMS %s -> %s, largest sample difference %g%s%s\n",
                ostrel::decibelText(first->rms).c_str(), ostrel::decibelText(second->rms).c_str(),
                difference->largest, nonFiniteText(difference->nonFinite).c_str(),
                declared.c_str());
    return difference->same() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    return compare(args);
}
