// The kinds of plug-in binary a Linux tool takes, and the bridge each runs
// in: a bridge program of the kind (for the tool's own kind, the tool itself
// where that program is missing), under wine for 32- and 64-bit Windows.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "ostrel/host/sandbox.h"

namespace ostrel {

struct BinaryKind {
    const char* platform;  // as binaryPlatform() names it
    const char* bridge;    // the bridge program's file name
    const char* loader;    // the program that runs the bridge (wine), or null
    const char* label;     // as messages name the plug-in's kind, or "" for the tool's own
    const char* install;   // the packages that give the loader
    const char* package;   // our package that installs the bridge
    bool forOtherKinds;    // whether tools of other kinds run their plug-ins of this kind in it
};

// The kinds, the tool's own first.
const std::vector<BinaryKind>& binaryKinds();

// How a plug-in's bridge is started.
struct BridgeLaunch {
    std::string program;                   // the bridge
    std::string loader;                    // runs it, or empty
    std::vector<std::string> environment;  // added to the tool's for the bridge
    std::string label;                     // the kind as messages name it, or empty
    // The first process of its sandbox, where that has namespaces of its
    // own (not under wine): the bridge of the tool's own kind, or the tool.
    std::string init;
    bool readOnlyFiles = false;  // the plug-in changes no file and has no network
    bool underWine() const { return !loader.empty(); }
    // The plug-in's path as the bridge opens it: under wine, by wine's
    // drive of the whole file system ("Z:\\work\\x.dll").
    std::string pluginPath(const std::string& path) const;
    // Memory to share with the bridge: a file under wine (which cannot be
    // handed a descriptor), a memory descriptor otherwise.
    std::unique_ptr<SharedMemory> share(std::size_t bytes, std::string& error) const;
    // Makes `sandbox` start the bridge as this launch says.
    void prepare(Sandbox& sandbox) const;
};

// The bridge for the plug-in at `path`: `self` (this tool) for its own kind
// and for files of no kind a bridge takes (whose loading then says what is
// wrong with them), where the kind's bridge program is missing; with no
// `self` (a library), that program in every case. False, with `error`
// naming what to install, when the kind's bridge or loader is missing;
// `doing` starts that message ("rendering").
bool bridgeFor(const std::string& path, const std::string& self, const std::string& doing,
               BridgeLaunch& launch, std::string& error);

// Folders where the bridges are looked for after those in OSTREL_BRIDGES
// and before the program's own (a library names where it is installed).
void lookForBridgesIn(const std::vector<std::string>& folders);

// --isolation files for the launch: the plug-in changes no file and has no
// network, or it does not start. False, with `error`, for a plug-in under
// wine (which writes in its prefix) or a kernel without Landlock.
bool confineFiles(BridgeLaunch& launch, std::string& error);

// The program this process runs.
std::string runningProgram();

}  // namespace ostrel
