// Offline rendering: audio files through a plug-in into other files. The
// plug-in runs in a bridge process of its own (ostrel/host/bridge.h); the
// renderer reads the input, writes the output, and commits a file only when
// the plug-in has gone through its whole life without a fault.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ostrel/audio/audio_source.h"
#include "ostrel/tool/command_line.h"

namespace ostrel {

struct ParameterSetting {
    std::string name;   // a parameter name, or an index written in digits
    std::string value;  // as given: "0.5" (normalised), "-6dB", "-inf", "440Hz", "50%", or "on"
};

struct RenderOptions {
    std::string plugin;
    std::vector<std::string> inputs;    // files, or folders of them; "-" is standard input
    std::string output;                 // a file, or "-" for standard output (one input)
    std::string outputDir;              // instead of OUTPUT, for one input or many
    std::optional<std::string> format;  // pcm8, pcm16, pcm24, pcm32, float, double
    std::optional<std::string> type;    // OUTPUT's type, for a pipe or instead of its extension
    std::optional<double> quality;      // 0 to 1, for lossy types
    // What the plug-in is given of each INPUT: its channels mapped
    // (--remix), at another rate (--rate), and how a raw INPUT is read.
    SourceOptions source;
    std::optional<std::string> inputType;  // "raw"
    std::optional<int> inputRate;
    std::optional<int> inputChannels;
    std::optional<std::string> inputFormat;
    int blockSize = 512;
    std::optional<double> tail;          // seconds past INPUT's end; default: as long as it sounds
    bool keepLatency = false;            // leave the plug-in's latency in the output
    std::optional<std::string> program;  // an index, or a program's name
    std::vector<ParameterSetting> parameters;
    std::string loadState;        // a state file given to the plug-in before --program and --param
    std::string saveState;        // where the plug-in's state after the render is kept
    std::string midi;             // a Standard MIDI File whose notes the plug-in is sent
    bool noInput = false;         // --midi without INPUT: no audio in
    std::optional<int> channels;  // output channels to write; default: every one
    int timeout = 60;             // seconds a step may take before the plug-in counts as hung
    int jobs = 0;                 // files rendered at once; 0: one per processor
    std::optional<std::string> clip;  // "warn" (the default) or "error"
    bool strict = false;              // a parameter or program that did not take is an error
    bool accumulating = false;        // use process even when processReplacing exists
    bool quiet = false;
    bool list = false;       // describe the plug-in; no audio
    bool listTypes = false;  // list the file types that can be written; no plug-in
    // The program the plug-in runs in (a tool that serves "--sandbox ...
    // --bridge"); empty: the running program.
    std::string bridge;
};

// INPUT, where a render with --midi has none: audio of no length, at
// --rate or else at kNotesRate.
constexpr const char* kNoInput = "/dev/null";
constexpr int kNotesRate = 48000;

// The command line of ostrel-render, filling `options`.
CommandLine renderCommandLine(RenderOptions& options);
// The operands into `options`; false with `error` set.
bool takeOperands(const std::vector<std::string>& operands, RenderOptions& options,
                  std::string& error);

// Runs what the options ask for: --list, one render, or a batch. Reports go
// to stdout (--list) and stderr (progress, warnings and the closing
// summary). Answers the exit code: 0 all written, 1 a failure (any file of
// a batch), with OUTPUT exactly as it was before wherever a render failed.
int render(const RenderOptions& options);

// The libsndfile format an output of `frames` frames of `channels` channels
// is written in: `format` itself, or RF64 for a WAV file too large for a
// WAV header (over 4 GiB), or 0 for another file type whose header cannot
// count that many bytes.
int containerFor(int format, double frames, int channels);

}  // namespace ostrel
