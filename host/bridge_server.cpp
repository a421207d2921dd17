// The bridge: the process that holds the plug-in. It serves the tool's
// requests one at a time, says in the shared memory's head what it is
// doing, and ends only when told to (or as the plug-in ends it). The same
// source serves every target; child_guard_*.cpp hold what differs.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

#include "ostrel/host/bridge.h"
#include "ostrel/host/child_guard.h"
#include "ostrel/host/child_protocol.h"
#include "ostrel/host/events.h"
#include "ostrel/host/host.h"
#include "ostrel/host/plugin.h"
#include "ostrel/host/plugin_library.h"

namespace ostrel {

namespace {

using child::Head;
using child::Message;

Head* head = nullptr;

// What an output sample holds until the plug-in writes it: a signalling
// NaN, which no arithmetic gives (an operation on it gives a quiet one).
// So a sample that still holds it was not written, and becomes silence
// rather than what the ring held from an earlier chunk.
constexpr std::uint32_t kUnwritten = 0x7FA1D1E5;

// The tool has just read these lines of the ring on its own core. A
// string store writes whole cache lines without fetching them first, as a
// loop of vector stores must; it took the bridge's time for the mark from
// two thirds of its own time to less than the plug-in's.
void markUnwritten(float* samples, std::size_t n) {
#if defined(__i386__) || defined(__x86_64__)
    asm volatile("rep stosl" : "+D"(samples), "+c"(n) : "a"(kUnwritten) : "memory");
#else
    float mark;
    std::memcpy(&mark, &kUnwritten, sizeof mark);
    std::fill_n(samples, n, mark);
#endif
}

// Silence where the mark is left; answers how many samples held it. The
// count runs without a branch, so that the usual case (none) costs little,
// in 32 bits (a block holds fewer samples), four to a vector.
std::int64_t silenceUnwritten(float* samples, std::size_t n) {
    const auto* bits = reinterpret_cast<const std::uint32_t*>(samples);
    std::uint32_t count = 0;
    for (std::size_t i = 0; i < n; ++i) {
        count += bits[i] == kUnwritten;
    }
    for (std::size_t i = 0; count > 0 && i < n; ++i) {
        if (bits[i] == kUnwritten) {
            samples[i] = 0.0f;
        }
    }
    return count;
}

// The bridge ends by itself, saying why where the tool can read it.
[[noreturn]] void leave(const char* why, int code) {
    if (head != nullptr) {
        std::snprintf(head->note, sizeof head->note, "%s", why);
        head->finished = code == 0 ? 1 : 0;
    }
    child::leaveProcess(code);
}

class Bridge {
public:
    Bridge(child::Channel control, std::int64_t version) : control(control), version(version) {}
    [[noreturn]] void serve();

private:
    // Plain stores, as for the block's number: they run for every block,
    // and the tool reads them only once the bridge has stopped or failed.
    void step(std::int32_t what, int instance = 0) {
        head->instance.store(instance, std::memory_order_relaxed);
        head->step.store(what, std::memory_order_release);
    }
    StepWatch watchFor(int instance) {
        return [this, instance](std::int32_t what) { step(what, instance); };
    }
    Plugin* instance(std::int64_t index) {
        return index >= 0 && index < static_cast<std::int64_t>(plugins.size())
                   ? plugins[static_cast<std::size_t>(index)].get()
                   : nullptr;
    }
    bool reply(Message& answer) { return child::sendMessage(control, answer.bytes); }
    bool refuse(const std::string& why) {
        Message answer(child::refused);
        answer.put(why);
        return reply(answer);
    }
    bool handle(Message& request);
    bool load(Message& request);
    bool create(Message& request);
    bool stream(Message& request);
    bool process(Message& request);
    bool takeEvents(Message& request, std::int64_t frames);
    void sendEvents(int first, int frames);
    void runBlock(int slot, int first, int frames);
    bool handleState(std::int64_t kind, Message& request);
    void suspendAll();
    void resumeAll();

    child::Channel control;
    std::int64_t version;  // the protocol this bridge speaks
    std::unique_ptr<SharedMemory> ring;
    std::unique_ptr<PluginLibrary> library;
    Host host;
    std::vector<std::unique_ptr<Plugin>> plugins;
    bool resumed = false;
    // Streaming: the layout, and per instance its channel tables.
    StreamLayout layout;
    std::vector<std::vector<float*>> inputs, outputs;
    std::vector<float> silence;
    std::vector<std::vector<float>> dropped;
    // Output samples the plug-in left unwritten in this chunk, and the
    // first plane they were in.
    std::int64_t unwritten = 0;
    int firstUnwritten = -1;
    // The chunk's MIDI events, packed, and the next one due; the block's,
    // as the plug-in is given them. Their memory is taken once.
    std::vector<std::int64_t> chunkEvents;
    std::size_t nextEvent = 0;
    std::vector<MidiEvent> blockEvents;
    std::unique_ptr<ChunkEventList> eventList;
    // A plug-in's state chunk on its way to or from the tool.
    std::vector<unsigned char> state;
};

bool Bridge::load(Message& request) {
    std::int64_t theirs = 0;
    std::string path;
    if (!request.get(theirs) || theirs != version) {
        return refuse("the bridge speaks protocol " + std::to_string(version) +
                      " and the tool protocol " + std::to_string(theirs));
    }
    if (!request.get(path)) {
        return refuse("a load request without a path");
    }
    step(stepLoading);
    std::string error;
    library = PluginLibrary::load(path, error);
    step(stepIdle);
    if (library == nullptr) {
        return refuse(error);
    }
    child::guardModule(library->nativeHandle());
    Message answer(child::ok);
    answer.put(library->entryName());
    return reply(answer);
}

bool Bridge::create(Message& request) {
    std::int64_t count = 0, block = 0;
    float rate = 0.0f;
    if (library == nullptr || !request.get(count, 1, kMostChannels) || !request.getFloat(rate) ||
        !request.get(block, 1, 1 << 24)) {
        return refuse("a create request out of turn");
    }
    RecordInfo info;
    for (std::int64_t i = 0; i < count; ++i) {
        const int index = static_cast<int>(plugins.size());
        step(stepEntry, index);
        std::string error;
        AEffect* effect = library->create(host, error);
        step(stepIdle, index);
        if (effect == nullptr) {
            return refuse(error);
        }
        plugins.push_back(std::make_unique<Plugin>(effect, host));
        const std::intptr_t revision =
            startInstance(*plugins.back(), rate, static_cast<std::int32_t>(block), watchFor(index));
        if (i == 0) {
            info = RecordInfo::of(*effect, revision);
        }
    }
    Message answer(child::ok);
    child::putRecord(answer, info);
    return reply(answer);
}

bool Bridge::stream(Message& request) {
    std::int64_t slots, frames, block, inPlanes, outPlanes, entry;
    std::string token;
    if (!request.get(token) || !request.get(slots, 1, 64) || !request.get(frames, 1, 1 << 22) ||
        !request.get(block, 1, 1 << 22) || !request.get(inPlanes, 0, kMostChannels) ||
        !request.get(outPlanes, 0, kMostChannels) || !request.get(entry, 0, 1)) {
        return refuse("a stream request out of turn");
    }
    StreamLayout wanted;
    wanted.slots = static_cast<int>(slots);
    wanted.slotFrames = static_cast<int>(frames);
    wanted.blockSize = static_cast<int>(block);
    wanted.inPlanes = static_cast<int>(inPlanes);
    wanted.outPlanes = static_cast<int>(outPlanes);
    wanted.entry = entry == 0 ? Entry::replacing : Entry::accumulating;
    for (std::size_t k = 0; k < plugins.size(); ++k) {
        for (auto* side : {&wanted.inputs, &wanted.outputs}) {
            std::int64_t count = 0;
            if (!request.get(count, 0, kMostChannels)) {
                return refuse("a stream request out of turn");
            }
            side->emplace_back();
            for (std::int64_t c = 0; c < count; ++c) {
                std::int64_t plane = 0;
                if (!request.get(plane, -1, kMostChannels)) {
                    return refuse("a stream request out of turn");
                }
                side->back().push_back(static_cast<int>(plane));
            }
        }
    }
#if !defined(_WIN32)
    if (token == kDescriptorToken) {  // the ring came with the request
        token += std::to_string(child::takeDescriptor());
    }
#endif
    // The last stream's ring again (a batch's next file) keeps its mapping,
    // with the pages it has touched.
    std::string error;
    if (token != child::kHeldRing) {
        ring = SharedMemory::adopt(token, error);
    } else if (ring == nullptr) {
        return refuse("a stream request for a ring it was never given");
    }
    if (ring == nullptr || ring->size() < wanted.bytes()) {
        return refuse(error.empty() ? "the ring is smaller than its layout" : error);
    }
    layout = wanted;
    inputs.assign(plugins.size(), {});
    outputs.assign(plugins.size(), {});
    for (std::size_t k = 0; k < plugins.size(); ++k) {
        inputs[k].resize(layout.inputs[k].size());
        outputs[k].resize(layout.outputs[k].size());
    }
    silence.assign(static_cast<std::size_t>(layout.blockSize), 0.0f);
    std::size_t most = 0;
    for (const auto& outs : layout.outputs) {
        most = std::max(most, outs.size());
    }
    dropped.assign(most, std::vector<float>(static_cast<std::size_t>(layout.blockSize)));
    chunkEvents.reserve(kMostChunkEvents);
    // Room only: pages an effect without MIDI never fills are never touched.
    blockEvents.reserve(kMostChunkEvents);
    eventList = std::make_unique<ChunkEventList>();
    resumeAll();
    Message answer(child::ok);
    answer.put(plugins.empty() ? 0 : plugins[0]->latency());
    return reply(answer);
}

// The MIDI events of a process request: a count, then each packed, in
// the order of their frames, all within the chunk's `frames`.
bool Bridge::takeEvents(Message& request, std::int64_t frames) {
    std::int64_t count = 0;
    if (!request.get(count, 0, static_cast<std::int64_t>(kMostChunkEvents))) {
        return false;
    }
    chunkEvents.clear();
    nextEvent = 0;
    std::int64_t last = 0;
    for (std::int64_t i = 0; i < count; ++i) {
        std::int64_t packed = 0;
        if (!request.get(packed) || frameOfEvent(packed) < last || frameOfEvent(packed) >= frames) {
            return false;
        }
        last = frameOfEvent(packed);
        chunkEvents.push_back(packed);
    }
    return true;
}

// The events due in the block of `frames` frames at frame `first` of the
// chunk, given to every instance before the block is processed.
void Bridge::sendEvents(int first, int frames) {
    std::int32_t count = 0;
    blockEvents.clear();  // within the room reserved: nothing is allocated
    while (nextEvent < chunkEvents.size() &&
           frameOfEvent(chunkEvents[nextEvent]) < first + frames) {
        const std::int64_t packed = chunkEvents[nextEvent++];
        MidiEvent& event = blockEvents.emplace_back();
        event.deltaFrames = static_cast<std::int32_t>(frameOfEvent(packed) - first);
        const std::uint32_t bytes = bytesOfEvent(packed);
        for (int b = 0; b < 3; ++b) {
            event.midiData[b] = static_cast<unsigned char>(bytes >> (16 - 8 * b));
        }
        eventList->events[count++] = &event;
    }
    if (count == 0) {
        return;
    }
    eventList->numEvents = count;
    for (std::size_t k = 0; k < plugins.size(); ++k) {
        step(effProcessEvents, static_cast<int>(k));
        plugins[k]->dispatch(effProcessEvents, 0, 0, eventList.get());
    }
}

// One block of `frames` frames at frame `first` of a slot, through every
// instance.
void Bridge::runBlock(int slot, int first, int frames) {
    sendEvents(first, frames);
    void* audio = ring->data();
    const auto n = static_cast<std::size_t>(frames);
    for (std::size_t k = 0; k < plugins.size(); ++k) {
        bool silent = false;
        for (std::size_t c = 0; c < inputs[k].size(); ++c) {
            const int plane = layout.inputs[k][c];
            silent = silent || plane < 0;
            inputs[k][c] =
                plane < 0 ? silence.data() : layout.inputPlane(audio, slot, plane) + first;
        }
        for (std::size_t c = 0; c < outputs[k].size(); ++c) {
            const int plane = layout.outputs[k][c];
            outputs[k][c] =
                plane < 0 ? dropped[c].data() : layout.outputPlane(audio, slot, plane) + first;
        }
        if (silent) {  // a plug-in may have written into it
            std::fill(silence.begin(), silence.begin() + static_cast<std::ptrdiff_t>(n), 0.0f);
        }
        step(stepProcessing, static_cast<int>(k));
        if (layout.entry == Entry::replacing) {
            for (std::size_t c = 0; c < outputs[k].size(); ++c) {
                markUnwritten(outputs[k][c], n);
            }
            plugins[k]->processReplacing(inputs[k].data(), outputs[k].data(),
                                         static_cast<std::int32_t>(frames));
            for (std::size_t c = 0; c < outputs[k].size(); ++c) {
                const std::int64_t left = silenceUnwritten(outputs[k][c], n);
                const int plane = layout.outputs[k][c];
                if (left > 0 && plane >= 0) {
                    unwritten += left;
                    firstUnwritten = firstUnwritten < 0 ? plane : std::min(firstUnwritten, plane);
                }
            }
        } else {
            for (float* channel : outputs[k]) {  // hosts hand process silence to add to
                std::fill(channel, channel + n, 0.0f);
            }
            plugins[k]->process(inputs[k].data(), outputs[k].data(),
                                static_cast<std::int32_t>(frames));
        }
    }
}

bool Bridge::process(Message& request) {
    std::int64_t slot = 0, frames = 0;
    if (!resumed || !request.get(slot, 0, layout.slots - 1) ||
        !request.get(frames, 1, layout.slotFrames) || !takeEvents(request, frames)) {
        return refuse("a process request out of turn");
    }
    // Only the bridge writes the block's number: a plain store tells the
    // tool, without a locked instruction on memory the tool maps too.
    std::int64_t block = head->block.load(std::memory_order_relaxed);
    for (int first = 0; first < frames; first += layout.blockSize) {
        head->block.store(++block, std::memory_order_relaxed);
        runBlock(static_cast<int>(slot), first,
                 std::min<int>(layout.blockSize, static_cast<int>(frames) - first));
    }
    step(stepIdle);
    Message answer(child::ok);
    answer.put(slot)
        .put(plugins.empty() ? 0 : plugins[0]->latency())
        .put(unwritten)
        .put(firstUnwritten);
    unwritten = 0;
    firstUnwritten = -1;
    return reply(answer);
}

// Every instance suspended, or resumed, as hosts start a stream again.
void Bridge::suspendAll() {
    for (std::size_t i = 0; resumed && i < plugins.size(); ++i) {
        step(stepSuspend, static_cast<int>(i));
        plugins[i]->suspend();
    }
    resumed = false;
    step(stepIdle);
}

void Bridge::resumeAll() {
    for (std::size_t k = 0; k < plugins.size(); ++k) {
        step(effMainsChanged, static_cast<int>(k));
        plugins[k]->resume();
    }
    resumed = true;
    step(stepIdle);
    head->block = -1;
}

bool Bridge::handle(Message& request) {
    std::int64_t kind = 0;
    if (!request.get(kind)) {
        return refuse("an empty request");
    }
    std::int64_t k = 0, opcode = 0, index = 0, value = 0, allowed = 0;
    float opt = 0.0f;
    Message answer(child::ok);
    switch (kind) {
    case child::load: return load(request);
    case child::create: return create(request);
    case child::dispatch: {
        if (!request.get(k) || instance(k) == nullptr ||
            !request.get(opcode, INT32_MIN, INT32_MAX) ||
            !request.get(index, INT32_MIN, INT32_MAX) || !request.get(value) ||
            !request.getFloat(opt)) {
            return refuse("a dispatch request out of turn");
        }
        step(requestStep(static_cast<std::int32_t>(opcode), static_cast<std::intptr_t>(value)),
             static_cast<int>(k));
        const std::intptr_t result = instance(k)->dispatch(
            static_cast<std::int32_t>(opcode), static_cast<std::int32_t>(index),
            static_cast<std::intptr_t>(value), nullptr, opt);
        step(stepIdle);
        answer.put(static_cast<std::int64_t>(result));
        return reply(answer);
    }
    case child::text: {
        if (!request.get(k) || instance(k) == nullptr || !request.get(opcode, 0, INT32_MAX) ||
            !request.get(index, INT32_MIN, INT32_MAX) || !request.get(allowed, 1, 256)) {
            return refuse("a text request out of turn");
        }
        Plugin& plugin = *instance(k);
        const std::size_t faultsBefore = plugin.faults().size();
        step(static_cast<std::int32_t>(opcode), static_cast<int>(k));
        const std::string text =
            plugin.text(static_cast<std::int32_t>(opcode), static_cast<std::int32_t>(index),
                        static_cast<std::size_t>(allowed));
        step(stepIdle);
        answer.put(text);
        answer.put(plugin.faults().size() > faultsBefore ? plugin.faults().back() : "");
        return reply(answer);
    }
    case child::setParameter: {
        if (!request.get(k) || instance(k) == nullptr ||
            !request.get(index, INT32_MIN, INT32_MAX) || !request.getFloat(opt)) {
            return refuse("a setParameter request out of turn");
        }
        step(stepSetParameter, static_cast<int>(k));
        instance(k)->setParameter(static_cast<std::int32_t>(index), opt);
        step(stepIdle);
        return reply(answer);
    }
    case child::getParameter: {
        if (!request.get(k) || instance(k) == nullptr ||
            !request.get(index, INT32_MIN, INT32_MAX)) {
            return refuse("a getParameter request out of turn");
        }
        step(stepGetParameter, static_cast<int>(k));
        const float got = instance(k)->parameter(static_cast<std::int32_t>(index));
        step(stepIdle);
        answer.putFloat(got);
        return reply(answer);
    }
    case child::stream: return stream(request);
    case child::process: return process(request);
    case child::endStream: suspendAll(); return reply(answer);
    case child::restart:
        if (!resumed) {
            return refuse("a restart request out of turn");
        }
        suspendAll();
        resumeAll();
        answer.put(plugins.empty() ? 0 : plugins[0]->latency());
        return reply(answer);
    case child::close:
        for (std::size_t i = 0; i < plugins.size(); ++i) {
            stopInstance(*plugins[i], resumed, watchFor(static_cast<int>(i)));
        }
        resumed = false;
        plugins.clear();
        return reply(answer);
    case child::unload:
        step(stepUnloading);
        library.reset();
        step(stepIdle);
        return reply(answer);
    case child::quit: leave("", 0);
    case child::canDo: {
        std::string capability;
        if (!request.get(k) || instance(k) == nullptr || !request.get(capability)) {
            return refuse("a canDo request out of turn");
        }
        step(effCanDo, static_cast<int>(k));
        const std::intptr_t result = instance(k)->dispatch(effCanDo, 0, 0, capability.data());
        step(stepIdle);
        answer.put(static_cast<std::int64_t>(result));
        return reply(answer);
    }
    case child::getState:
    case child::statePart:
    case child::addState:
    case child::setState: return handleState(kind, request);
    default: return refuse("an unknown request");
    }
}

// A state chunk, which may be larger than a message: asked of the plug-in
// and kept here for the tool to read in parts, or gathered here in parts
// and then given to it.
bool Bridge::handleState(std::int64_t kind, Message& request) {
    std::int64_t k = 0, offset = 0;
    Message answer(child::ok);
    if (kind == child::getState) {
        if (!request.get(k) || instance(k) == nullptr) {
            return refuse("a getState request out of turn");
        }
        void* address = nullptr;
        step(effGetChunk, static_cast<int>(k));
        const std::intptr_t size = instance(k)->dispatch(effGetChunk, 0, 0, &address);
        step(stepIdle);
        const bool sane = address != nullptr && size > 0 && size <= kMostStateBytes;
        const auto* bytes = static_cast<const unsigned char*>(address);
        state.assign(bytes, bytes + (sane ? size : 0));
        answer.put(static_cast<std::int64_t>(sane ? size : std::min<std::intptr_t>(size, 0)));
        return reply(answer);
    }
    if (kind == child::statePart) {
        if (!request.get(offset, 0, static_cast<std::int64_t>(state.size()))) {
            return refuse("a statePart request out of turn");
        }
        const std::size_t from = static_cast<std::size_t>(offset);
        const std::size_t size = std::min(kStatePartBytes, state.size() - from);
        answer.put(std::string(reinterpret_cast<const char*>(state.data()) + from, size));
        return reply(answer);
    }
    if (kind == child::addState) {
        std::string part;
        if (!request.get(offset, 0, static_cast<std::int64_t>(state.size())) ||
            !request.get(part) ||
            offset + static_cast<std::int64_t>(part.size()) > kMostStateBytes) {
            return refuse("an addState request out of turn");
        }
        state.resize(static_cast<std::size_t>(offset));
        state.insert(state.end(), part.begin(), part.end());
        return reply(answer);
    }
    if (!request.get(k) || instance(k) == nullptr) {
        return refuse("a setState request out of turn");
    }
    step(effSetChunk, static_cast<int>(k));
    const std::intptr_t result = instance(k)->dispatch(
        effSetChunk, 0, static_cast<std::intptr_t>(state.size()), state.data());
    step(stepIdle);
    answer.put(static_cast<std::int64_t>(result));
    return reply(answer);
}

void Bridge::serve() {
    for (;;) {
        Message request;
        if (!child::receiveMessage(control, request) || !handle(request)) {
            leave(child::channelLoss(control), 3);
        }
    }
}

}  // namespace

int runBridge(const std::string& token, std::int64_t version) {
    std::string error;
    std::unique_ptr<SharedMemory> memory = enterSandbox(token, error);
    const child::Channel control = child::takeChannel();
    if (memory == nullptr || memory->size() < child::kHeadBytes || control.in < 0) {
        std::fprintf(stderr, "bridge: %s\n",
                     error.empty() ? "nothing was handed over" : error.c_str());
        return 2;
    }
    head = static_cast<Head*>(memory->data());
    if (version == 0) {
        version = child::kProtocolVersion;
    }
    head->version = static_cast<std::int32_t>(version);
    child::guardProcess(*head);
    Bridge(control, version).serve();
}

}  // namespace ostrel
