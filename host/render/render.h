// Offline rendering: an audio file through a plug-in into another file.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace ostrel {

struct ParameterSetting {
    std::string name;  // a parameter name, or an index written in digits
    float value;
};

struct RenderOptions {
    std::string plugin;
    std::string input;
    std::string output;
    std::optional<std::string> format;  // "float", "pcm16" or "pcm24"; default: the input's
    int blockSize = 512;
    std::optional<int> program;
    std::vector<ParameterSetting> parameters;
    bool accumulating = false;  // use process even when processReplacing exists
    bool quiet = false;
    bool list = false;          // describe the plug-in; no audio
};

// Reads the command line. On failure answers nothing and sets `error`.
std::optional<RenderOptions> parseRenderOptions(const std::vector<std::string>& args,
                                                std::string& error);

extern const char* const kRenderUsage;

// Runs what the options ask for. Reports go to stdout (--list) and stderr
// (progress and the closing summary). On failure answers false with a
// one-line `error`; OUTPUT then does not exist unless it did before.
bool render(const RenderOptions& options, std::string& error);

}  // namespace ostrel
