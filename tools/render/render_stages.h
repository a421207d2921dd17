// The renderer's parts, as the stages of one render call them: the plug-in
// set up in its bridge, one file rendered, a batch of files, and --list.
#pragma once

#include <sndfile.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ostrel/host/bridge.h"
#include "ostrel/render/render.h"

namespace ostrel {

// The plug-in started in its bridge: for its binary kind, or the program
// the options name, or this one.
bool startBridge(const RenderOptions& options, BridgedPlugin& plugin, std::string& error);

// How file channels meet the plug-in, as hosts arrange it: mono feeds every
// input; a file of several channels into a plug-in of one input and one
// output runs one instance per channel; otherwise channel c feeds input c,
// and inputs beyond the file's channels hear silence.
struct Plan {
    int instances = 1;
    int inputs = 0;  // per instance, as the record declares
    int outputs = 0;
    int outChannels = 0;  // written to the file
    bool perChannel = false;
    Entry entry = Entry::replacing;
};

// What a render says besides success or failure.
struct RenderReport {
    std::vector<std::string> warnings;  // what is not as asked: clipping, a value not taken
    std::vector<std::string> notes;     // processes of the plug-in's that were ended
    std::string written;                // "wrote OUTPUT: 1000 frames, ..."
    bool usage = false;                 // the failure is a mistake in the command line (exit 2)
};

// A mistake in the command line, found only once a file or the plug-in is
// known: `what` is the error, and the exit code 2, as for one found at the
// start. Answers false.
bool misuse(RenderReport& report, std::string& error, const std::string& what);

// The plug-in started in `plugin` (unless it is ready from an earlier
// file) for audio like `audio` (read from
// `input`), with as many instances as the plan needs, each set to the
// program and the parameters asked for. What the plug-in did not take is a
// warning in `report`, or, with --strict, an error.
bool setUpPlugin(const RenderOptions& options, const std::string& input, const SF_INFO& audio,
                 BridgedPlugin& plugin, Plan& plan, RenderReport& report, std::string& error);

// Frames done so far of `total` (SF_COUNT_MAX when the input does not say).
using ProgressWatch = std::function<void(sf_count_t done, sf_count_t total)>;

// The plug-in's process for renders: started by the first render that
// needs one. A batch's worker keeps it for its next file, with fresh
// instances, as long as nothing went wrong and the plug-in left no process
// of its own running; otherwise the next file starts a fresh process.
struct PluginProcess {
    std::unique_ptr<BridgedPlugin> bridge;
    bool keep = false;  // the next render is to use this process too
};

// `input` through the plug-in into `output`. On failure OUTPUT (a file) is
// exactly as it was.
bool renderOne(const RenderOptions& options, const std::string& input, const std::string& output,
               PluginProcess& process, const ProgressWatch& progress, RenderReport& report,
               std::string& error);

// Every input into the output folder, several at once. Answers the exit code.
int renderBatch(const RenderOptions& options);

// --list: the plug-in described, on standard output.
bool listPlugin(const RenderOptions& options, std::string& error);
// Prints every file type OUTPUT can be: name, other extensions, what it is.
void listFileTypes();

}  // namespace ostrel
