// Offline rendering: an audio file through a plug-in into another file.
// The plug-in runs in a bridge process of its own (ostrel/host/bridge.h);
// the renderer reads the input, writes the output and commits it only when
// the plug-in has gone through its whole life without a fault.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ostrel/tool/command_line.h"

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
    std::optional<int> channels;  // output channels to write; default: every one
    int timeout = 60;             // seconds a step may take before the plug-in counts as hung
    bool accumulating = false;    // use process even when processReplacing exists
    bool quiet = false;
    bool list = false;  // describe the plug-in; no audio
    // The program the plug-in runs in (a tool that serves "--sandbox ...
    // --bridge"); empty: the running program.
    std::string bridge;
};

// The command line of ostrel-render, filling `options`.
CommandLine renderCommandLine(RenderOptions& options);
// The operands into `options`; false with `error` set.
bool takeOperands(const std::vector<std::string>& operands, RenderOptions& options,
                  std::string& error);

// Runs what the options ask for. Reports go to stdout (--list) and stderr
// (progress and the closing summary). On failure answers false with a
// one-line `error`, also when the plug-in crashed, called exit or hung;
// OUTPUT is then exactly as it was before.
bool render(const RenderOptions& options, std::string& error);

// The libsndfile format an output of `frames` frames of `channels` channels
// is written in: `format` itself, or RF64 for a WAV file too large for a
// WAV header (over 4 GiB), or 0 for another file type whose header cannot
// count that many bytes.
int containerFor(int format, double frames, int channels);

}  // namespace ostrel
