// A plug-in in a process of its own, a bridge, driven from the tool: the
// tool sends requests over the sandbox's control channel and the bridge
// carries them out on the plug-in, as a host would, with a deadline on each.
// Audio travels through a ring of blocks in shared memory, so that the
// bridge costs two small messages per chunk of thousands of frames.
//
// The bridge holds the plug-in and nothing else: not the files the tool
// reads and writes, not its folder, process group or terminal (sandbox.h).
// What fails there is told back as where it failed: "the plug-in crashed
// (segmentation fault) in effClose (1)".
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ostrel/host/bridge_kinds.h"
#include "ostrel/host/manners.h"
#include "ostrel/host/sandbox.h"

namespace ostrel {

namespace child {
struct Channel;
}

// What a record says of itself, as the bridge read it.
struct RecordInfo {
    std::int32_t numPrograms = 0;
    std::int32_t numParams = 0;
    std::int32_t numInputs = 0;
    std::int32_t numOutputs = 0;
    std::int32_t flags = 0;
    std::int32_t uniqueID = 0;
    std::int32_t version = 0;
    bool hasProcess = false;
    bool hasProcessReplacing = false;
    bool hasSetParameter = false;
    bool hasGetParameter = false;
    std::intptr_t revision = 0;  // the answer to request 58
    static RecordInfo of(const AEffect& record, std::intptr_t revision);
    // A record with these fields, the entries set or not as the bridge saw
    // them (for the host's manners, which read records).
    AEffect asRecord() const;
};

// The ring: `slots` chunks of `slotFrames` frames, each with planes of
// input and output samples, and how each instance's channels meet them.
struct StreamLayout {
    int slots = 4;
    int slotFrames = 16384;
    int blockSize = 512;
    int inPlanes = 0;   // channels the tool fills
    int outPlanes = 0;  // channels the tool takes
    Entry entry = Entry::replacing;
    // Per instance: for each input, the plane it hears (-1: silence); for
    // each output, the plane it fills (-1: dropped).
    std::vector<std::vector<int>> inputs, outputs;

    std::size_t bytes() const;  // the ring's size
    float* inputPlane(void* ring, int slot, int plane) const;
    float* outputPlane(void* ring, int slot, int plane) const;
};

// What made a step of the bridge fail.
enum class BridgeFault {
    none,
    ended,        // the plug-in's process ended (a crash, exit, a signal) or broke its channel
    hung,         // a step went unanswered past its deadline
    refused,      // the plug-in's library does not load, or its entry makes no instance
    interrupted,  // the tool was told to stop
    tool,         // the tool's own trouble: no memory, no process, a bridge of another protocol
};

class BridgedPlugin {
public:
    BridgedPlugin();
    ~BridgedPlugin();
    BridgedPlugin(const BridgedPlugin&) = delete;
    BridgedPlugin& operator=(const BridgedPlugin&) = delete;

    // Starts the bridge `launch` names (a program that calls runBridge for
    // "--bridge") and loads the plug-in at `path` there. Every later step
    // may take at most `timeoutSeconds` (0: no limit); processing, that long
    // without a block. A bridge of another protocol version is refused.
    bool start(const BridgeLaunch& launch, const std::string& path, int timeoutSeconds);
    // start() in two halves, so that the caller does its own work while the
    // bridge starts and loads the plug-in: begin() starts the bridge and asks
    // for the plug-in, loaded() waits for the answer. Between them
    // loading() is true.
    bool begin(const BridgeLaunch& launch, const std::string& path, int timeoutSeconds);
    bool loaded();
    bool loading() const { return pending; }
    const std::string& entryName() const { return entry; }

    // Creates `count` more instances, each started as hosts start one and
    // each within its own deadline; answers what the first of them says of
    // itself.
    bool create(int count, float rate, std::int32_t block, RecordInfo& info);
    int instances() const { return created; }

    bool dispatch(int instance, std::int32_t opcode, std::int32_t index, std::intptr_t value,
                  float opt, std::intptr_t& answer);
    // A text request into a host's buffer where `allowed` bytes are allowed;
    // `fault` says how the plug-in broke the rule, if it did.
    bool text(int instance, std::int32_t opcode, std::int32_t index, std::size_t allowed,
              std::string& text, std::string& fault);
    bool setParameter(int instance, std::int32_t index, float value);
    bool parameter(int instance, std::int32_t index, float& value);
    // effCanDo: 1 yes, -1 no, 0 not known.
    bool canDo(int instance, const std::string& capability, std::int64_t& answer);
    // The plug-in's state chunk (effGetChunk), however large; empty when it
    // gives none. And a chunk given back (effSetChunk).
    bool getState(int instance, std::vector<unsigned char>& bytes);
    bool setState(int instance, const std::vector<unsigned char>& bytes);

    // Streaming: the ring laid out, the instances resumed. Fill a slot's
    // input planes, submit it, and collect slots back in the order
    // submitted; then endStream suspends the instances. A slot may carry
    // MIDI events, packed (events.h), each at its frame within the slot, in
    // order, at most kMostChunkEvents.
    bool startStream(const StreamLayout& layout);
    float* inputPlane(int slot, int plane) const;
    // An output plane, writable where the tool lays marks of its own after
    // the frames it submits.
    float* outputPlane(int slot, int plane) const;
    bool submit(int slot, int frames, const std::vector<std::int64_t>& events = {});
    bool collect(int& slot);
    bool endStream();
    // The stream begun again, as hosts start a plug-in again: its
    // instances suspended and resumed, the ring and layout kept.
    bool restartStream();
    // The first instance's latency (frames by which its output lags its
    // input), as it said when resumed and then after each slot; a plug-in's
    // number, unchecked.
    std::int64_t latency() const { return reported; }
    // Output samples the plug-in left unwritten (silence in the ring) since
    // the stream started or the count was last cleared, and the first
    // output plane they were in.
    std::int64_t unwritten() const { return unwrittenSamples; }
    int firstUnwrittenPlane() const { return firstUnwritten; }
    void clearUnwritten();

    // Ends the instances' lives (suspended, effClose), keeping the process,
    // its library and the ring for new instances: a batch renders file
    // after file in one process. Only a bridge that is ready (started, and
    // nothing failed since) takes new ones.
    bool closeInstances();
    bool ready() const {
        return memory != nullptr && !pending && failure.empty() && sandbox.alive();
    }
    // Whether a process the plug-in started still runs.
    bool othersRunning() { return sandbox.othersRunning(); }

    // The rest of the plug-in's life: effClose for every instance, the
    // library unloaded, the process ended by itself. Only then has the
    // plug-in gone through its whole life without a fault.
    bool finish();
    // Processes the plug-in started that were still running at the end,
    // and were ended.
    int strays() const { return straysEnded; }

    // Why the last step failed (the plug-in's fault or the tool's), one line,
    // and what kind of failure it was.
    const std::string& error() const { return failure; }
    BridgeFault fault() const { return faultKind; }
    // The tool was interrupted (interruptSandboxes) during a step.
    bool interrupted() const { return stopped; }

    // A caller of its own that can be told to stop (a script's Ctrl-C):
    // `asked` answers whether it has been. A step under way is then given
    // kStopGraceSeconds more to answer before the bridge is ended.
    void stopWhen(std::function<bool()> asked) { stopCheck = std::move(asked); }
    static constexpr int kStopGraceSeconds = 1;
    // Whether the tool (interruptSandboxes) or the caller asked to stop.
    bool stopAsked() const;
    // The last lines the plug-in printed.
    std::string printed() const { return sandbox.printed(); }

private:
    struct Reply;
    bool call(const std::vector<unsigned char>& request, Reply& reply, bool progress = false);
    bool send(const std::vector<unsigned char>& request);
    bool sendWith(const std::vector<unsigned char>& request, int descriptor);
    bool receive(Reply& reply, bool progress);
    bool settle(const std::string& how);
    bool fail(BridgeFault kind, const std::string& why);
    bool versionMatches();
    child::Channel channel() const;
    std::string plugin() const;
    std::string where() const;

    BridgeLaunch launch;
    Sandbox sandbox;
    std::unique_ptr<SharedMemory> memory;  // the head: what the bridge is doing
    std::unique_ptr<SharedMemory> ring;    // the audio, kept for the next stream
    bool ringHeld = false;                 // the bridge holds `ring` (its last stream's)
    bool pending = false;                  // the load request is unanswered
    StreamLayout layout;
    std::string entry;
    std::string failure;
    BridgeFault faultKind = BridgeFault::none;
    std::function<bool()> stopCheck;
    int timeout = 0;
    int created = 0;
    int straysEnded = 0;
    std::int64_t reported = 0;  // latency
    std::int64_t unwrittenSamples = 0;
    int firstUnwritten = -1;
    bool stopped = false;
};

// The bridge process: serves requests until told to quit. `token` is the
// argument that followed "--sandbox"; `version` is the protocol it speaks
// (0: this build's). Answers the exit code.
int runBridge(const std::string& token, std::int64_t version = 0);

}  // namespace ostrel
