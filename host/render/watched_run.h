// The renderer's watch over the plug-in: the work runs in a child process,
// whose result the parent takes only when the child says it finished. A
// plug-in that crashes, calls exit or hangs there ends the child, never
// with a lying exit code, and the parent names where it happened.
#pragma once

#include <atomic>
#include <functional>
#include <string>

namespace ostrel {

// What the child tells the parent, in memory they share.
struct Watch {
    enum Phase : int { loading, creating, configuring, processing, writing, done };
    std::atomic<int> phase{loading};
    std::atomic<long long> block{-1};  // the processing block under way
    std::atomic<int> blockFrames{0};   // frames per block
    char error[2048] = {};             // the child's own error, if it gave one
    char pending[4096] = {};           // a named stand-in for the output, if any
};

// Runs `work` in a child process. The child's failure comes back as its
// error; a child that died, ended without finishing, or made no progress for
// `timeoutSeconds` (0: no limit) gives an error naming the phase and block.
bool runWatched(const std::function<bool(Watch& watch, std::string& error)>& work,
                int timeoutSeconds, std::string& error);

}  // namespace ostrel
