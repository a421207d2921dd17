// ostrel-compare: the level of an audio file, or how a second one differs.
//   ostrel-compare FILE          RMS and peak level, and samples that are no number
//   ostrel-compare BEFORE AFTER  both levels, the largest sample difference,
//                                and what else differs
// Each file is read once, so "-", a pipe or a FIFO serves as well as a file.
// Exit code: 0 the same (or one file measured), 1 they differ, 2 an error.
#include <cstdio>
#include <string>
#include <vector>

#include "ostrel/audio/sound_compare.h"
#include "ostrel/tool/command_line.h"
#include "ostrel/tool/text.h"

namespace {

const char* const kTool = "ostrel-compare";

std::string nonFiniteText(long long count) {
    return count == 0 ? "" : ", " + ostrel::counted(count, "sample") + " NaN or infinite";
}

int compare(const std::vector<std::string>& files) {
    std::string error;
    if (files.size() == 1) {
        const auto levels = ostrel::measureSound(files[0], error);
        if (!levels) {
            return ostrel::failure(kTool, error, 2);
        }
        std::printf("RMS %s, peak %s%s\n", ostrel::decibelText(levels->rms).c_str(),
                    ostrel::decibelText(levels->peak).c_str(),
                    nonFiniteText(levels->nonFinite).c_str());
        return 0;
    }
    const auto difference = ostrel::compareSounds(files[0], files[1], error);
    if (!difference) {
        return ostrel::failure(kTool, error, 2);
    }
    std::string declared;
    for (const std::string& what : difference->declared) {
        declared += (declared.empty() ? "; they differ in " : ", ") + what;
    }
    std::printf("RMS %s -> %s, largest sample difference %g%s%s\n",
                ostrel::decibelText(difference->first.rms).c_str(),
                ostrel::decibelText(difference->second.rms).c_str(), difference->largest,
                nonFiniteText(difference->nonFinite).c_str(), declared.c_str());
    return difference->same() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const ostrel::CommandLine commandLine(
        kTool, "Usage: ostrel-compare FILE [OTHER]\n",
        "Prints FILE's RMS and peak level; with OTHER, how OTHER differs from FILE.\n"
        "Either may be - (standard input), a pipe or a FIFO: each is read once.\n"
        "Exit code: 0 the same (or one file measured), 1 they differ, 2 an error.\n",
        {});
    return commandLine.run(std::vector<std::string>(argv + 1, argv + argc),
                           [&](const std::vector<std::string>& files) {
                               if (files.size() != 1 && files.size() != 2) {
                                   return commandLine.usageError("one or two files are needed");
                               }
                               return compare(files);
                           });
}
