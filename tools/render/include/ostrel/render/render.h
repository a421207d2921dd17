// Offline rendering: audio files through a plug-in into other files. The
// plug-in runs in a bridge process of its own (ostrel/host/bridge.h); the
// renderer reads the input, writes the output, and commits a file only when
// the plug-in has gone through its whole life without a fault.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ostrel/audio/audio_source.h"
#include "ostrel/host/bridge.h"
#include "ostrel/tool/command_line.h"

namespace ostrel {

struct ParameterSetting {
    std::string name;   // a parameter name, or an index written in digits
    std::string value;  // as given: "0.5" (normalised), "-6dB", "-inf", "440Hz", "50%", or "on"
};

// What made a render, or a call on a plug-in, fail.
enum class RenderFault {
    none,
    crashed,      // the plug-in's process ended (a crash, exit, a signal) or broke its channel
    hung,         // the plug-in did not answer within the timeout
    refused,      // the plug-in's library, entry or record cannot be driven
    interrupted,  // the caller asked to stop
    value,        // what was asked cannot be (a value, a program, channels, a file)
    other,        // anything else: no bridge, a file that does not read
};

// A plug-in's state, as --save-state keeps it and --load-state gives it
// back: the identifier of the plug-in it came from, its program (-1: none),
// and its chunk where it keeps one, or else its parameters' values, with
// their names.
struct PluginState {
    struct Value {
        std::int32_t index;
        float value;
    };
    std::int32_t identifier = 0;
    std::int32_t program = -1;
    std::vector<unsigned char> chunk;
    std::vector<Value> values;
    std::vector<std::string> names;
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
    std::string loadState;  // a state file given to the plug-in before --program and --param
    std::shared_ptr<const PluginState> givenState;  // instead of a file: a state held in memory
    std::string saveState;            // where the plug-in's state after the render is kept
    std::string midi;                 // a Standard MIDI File whose notes the plug-in is sent
    bool noInput = false;             // --midi without INPUT: no audio in
    std::optional<int> channels;      // output channels to write; default: every one
    int timeout = 60;                 // seconds a step may take before the plug-in counts as hung
    int jobs = 0;                     // files rendered at once; 0: one per processor
    std::optional<std::string> clip;  // "warn" (the default) or "error"
    bool strict = false;              // a parameter or program that did not take is an error
    bool accumulating = false;        // use process even when processReplacing exists
    std::optional<std::string> isolation;  // "files": the plug-in changes no file, has no network
    bool quiet = false;
    bool list = false;       // describe the plug-in; no audio
    bool listTypes = false;  // list the file types that can be written; no plug-in
    // The program the plug-in runs in (a tool that serves "--sandbox ...
    // --bridge"); empty: the running program.
    std::string bridge;
    // Messages name settings as a script sets them ("common = 1.5",
    // "program 1"), not as options of the command line.
    bool script = false;
};

// What a render says besides success or failure.
struct RenderReport {
    std::vector<std::string> warnings;  // what is not as asked: clipping, a value not taken
    std::vector<std::string> notes;     // processes of the plug-in's that were ended
    std::vector<std::string> settings;  // each value set, as the plug-in shows it
    std::string written;                // "wrote OUTPUT: 1000 frames, ..."
    bool usage = false;                 // the failure is a mistake in the command line (exit 2)
};

// What a render takes: rates the plug-in runs at, frames per processing
// call, seconds of tail.
constexpr int kLowestRate = 1000;
constexpr int kHighestRate = 768000;
constexpr int kMostBlockSize = 65536;
constexpr int kMostTailSeconds = 3600;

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

// One render of INPUT into OUTPUT as the command line asks for it, with
// nothing printed: what it says goes into `report`, why it failed into
// `error`, and what kind of failure that was into `fault`. `stop`, where
// given, is asked between steps whether to stop.
bool renderQuietly(const RenderOptions& options, RenderReport& report, std::string& error,
                   RenderFault& fault, const std::function<bool()>& stop);

// The kind of failure that made the bridge's last step fail.
RenderFault faultOf(const BridgedPlugin& plugin);

// The libsndfile format an output of `frames` frames of `channels` channels
// is written in: `format` itself, or RF64 for a WAV file too large for a
// WAV header (over 4 GiB), or 0 for another file type whose header cannot
// count that many bytes.
int containerFor(int format, double frames, int channels);

}  // namespace ostrel
