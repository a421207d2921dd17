// The tool's side of the bridge: requests sent, replies awaited with a
// deadline, and whatever ended the bridge named with where it happened.
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>

#include "ostrel/host/bridge.h"
#include "ostrel/host/child_protocol.h"
#include "ostrel/host/events.h"

namespace ostrel {

// Holds one received reply; by the time a caller sees it, receive has already taken the leading
// status, and the caller reads the rest in the order the bridge wrote it.
struct BridgedPlugin::Reply {
    child::Message message;
};

BridgedPlugin::BridgedPlugin() = default;
BridgedPlugin::~BridgedPlugin() = default;

// True when sandboxesInterrupted() reports an interruption, or when the caller's stopCheck is set
// and asks to stop.
bool BridgedPlugin::stopAsked() const {
    return sandboxesInterrupted() || (stopCheck && stopCheck());
}

void BridgedPlugin::clearUnwritten() {
    unwrittenSamples = 0;
    // -1 means no unwritten samples have been reported since the stream started or restarted.
    firstUnwritten = -1;
}

namespace {

const child::Head& headOf(const SharedMemory& memory) {
    return *static_cast<const child::Head*>(memory.data());
}

}  // namespace

// begin leaves a load request pending, and loaded takes its reply, so both must run in this order.
bool BridgedPlugin::start(const BridgeLaunch& how, const std::string& path, int timeoutSeconds) {
    return begin(how, path, timeoutSeconds) && loaded();
}

bool BridgedPlugin::begin(const BridgeLaunch& how, const std::string& path, int timeoutSeconds) {
    launch = how;
    timeout = timeoutSeconds;
    std::string trouble;
    // The head memory is made before the sandbox starts because sandbox.start is given it. A null
    // result and a failed start both end as a tool fault, carrying the reason gathered in trouble.
    memory = launch.share(child::kHeadBytes, trouble);
    launch.prepare(sandbox);
    if (memory == nullptr ||
        !sandbox.start(launch.program, {"--bridge"}, memory.get(), true, trouble)) {
        return fail(BridgeFault::tool, trouble);
    }
    child::Message request(child::load);
    request.put(child::kProtocolVersion).put(launch.pluginPath(path));
    send(request.bytes);  // a bridge that is gone already is told apart in loaded()
    pending = true;
    return true;
}

bool BridgedPlugin::loaded() {
    pending = false;
    Reply reply;
    const bool answered = receive(reply, false);
    memory->forget();
    // A reply, or a nonzero version in the head, shows the bridge got far enough to write its
    // version. versionMatches is checked before answered, so a mismatch replaces whatever fault
    // receive recorded. entry is read only after a reply came and the version matched.
    return (answered || headOf(*memory).version.load() != 0) && versionMatches() && answered &&
           reply.message.get(entry);
}

bool BridgedPlugin::create(int count, float rate, std::int32_t block, RecordInfo& info) {
    // One request per instance: each opening has its own deadline, as each
    // step has.
    for (int k = 0; k < count; ++k) {
        child::Message request(child::create);
        // Each request asks for one instance; only the first record is kept in info, and created
        // counts the instances made so far, which where() uses to name an instance.
        request.put(1).putFloat(rate).put(block);
        Reply reply;
        RecordInfo record;
        if (!call(request.bytes, reply)) {
            return false;
        }
        if (!child::getRecord(reply.message, record)) {
            return settle("garbled");
        }
        if (k == 0) {
            info = record;
        }
        ++created;
    }
    return true;
}

bool BridgedPlugin::dispatch(int instance, std::int32_t opcode, std::int32_t index,
                             std::intptr_t value, float opt, std::intptr_t& answer) {
    child::Message request(child::dispatch);
    request.put(instance).put(opcode).put(index).put(value).putFloat(opt);
    Reply reply;
    std::int64_t got = 0;
    if (!call(request.bytes, reply) || !reply.message.get(got)) {
        return false;
    }
    // The answer travels as 64 bits and is narrowed here to the host's pointer width.
    answer = static_cast<std::intptr_t>(got);
    return true;
}

bool BridgedPlugin::text(int instance, std::int32_t opcode, std::int32_t index, std::size_t allowed,
                         std::string& text, std::string& fault) {
    child::Message request(child::text);
    request.put(instance).put(opcode).put(index).put(static_cast<std::int64_t>(allowed));
    Reply reply;
    return call(request.bytes, reply) && reply.message.get(text) && reply.message.get(fault);
}

bool BridgedPlugin::setParameter(int instance, std::int32_t index, float value) {
    child::Message request(child::setParameter);
    request.put(instance).put(index).putFloat(value);
    Reply reply;
    return call(request.bytes, reply);
}

bool BridgedPlugin::parameter(int instance, std::int32_t index, float& value) {
    child::Message request(child::getParameter);
    request.put(instance).put(index);
    Reply reply;
    return call(request.bytes, reply) && reply.message.getFloat(value);
}

bool BridgedPlugin::startStream(const StreamLayout& wanted) {
    layout = wanted;
    clearUnwritten();
    // The files of a batch share a ring where it is large enough: fresh
    // memory for every file would cost a first touch of each of its pages
    // in both processes, more than a short file's audio. The bridge is told
    // to keep the ring it holds.
    const bool again = ring != nullptr && ringHeld && ring->size() >= layout.bytes();
    if (!again) {
        std::string trouble;
        ring = launch.share(layout.bytes(), trouble);
        ringHeld = false;
        if (ring == nullptr) {
            return fail(BridgeFault::tool, trouble);
        }
    }
    // A new ring's descriptor goes with the request, where it has one.
    const int descriptor = again ? -1 : ring->descriptor();
    // The ring is named by the held-ring marker when reused, by the descriptor token when its
    // descriptor goes with the request, and otherwise by its own token. The last field is 0 for
    // replacing entry and 1 otherwise.
    child::Message request(child::stream);
    request
        .put(again             ? std::string(child::kHeldRing)
             : descriptor >= 0 ? std::string(kDescriptorToken)
                               : ring->token())
        .put(layout.slots)
        .put(layout.slotFrames)
        .put(layout.blockSize)
        .put(layout.inPlanes)
        .put(layout.outPlanes)
        .put(layout.entry == Entry::replacing ? 0 : 1);
    // For each index, the input list and then the output list go out, each as a count followed by
    // its planes, so outputs needs at least as many lists as inputs.
    for (std::size_t k = 0; k < layout.inputs.size(); ++k) {
        for (const auto* side : {&layout.inputs[k], &layout.outputs[k]}) {
            request.put(static_cast<std::int64_t>(side->size()));
            for (int plane : *side) {
                request.put(plane);
            }
        }
    }
    Reply reply;
    const bool streaming = descriptor >= 0
                               ? sendWith(request.bytes, descriptor) && receive(reply, false)
                               : call(request.bytes, reply);
    ring->forget();
    // The ring counts as held only when streaming began and reported was read; otherwise the next
    // startStream makes a new one. settle always returns false, so a garbled reply also clears
    // ringHeld.
    ringHeld = streaming && (reply.message.get(reported) || settle("garbled"));
    return ringHeld;
}

float* BridgedPlugin::inputPlane(int slot, int plane) const {
    return layout.inputPlane(ring->data(), slot, plane);
}

float* BridgedPlugin::outputPlane(int slot, int plane) const {
    return layout.outputPlane(ring->data(), slot, plane);
}

bool BridgedPlugin::submit(int slot, int frames, const std::vector<std::int64_t>& events) {
    child::Message request(child::process);
    request.put(slot).put(frames).put(static_cast<std::int64_t>(events.size()));
    for (std::int64_t packed : events) {
        request.put(packed);
    }
    // Only sends: collect takes this slot's reply later, so further requests can go out before the
    // first reply is read.
    return send(request.bytes);
}

bool BridgedPlugin::collect(int& slot) {
    Reply reply;
    std::int64_t got = 0;
    if (!receive(reply, true)) {
        return false;
    }
    std::int64_t left = 0, plane = 0;
    // Each field is bounded: slot from 0 to slots-1, left from 0 to slotFrames times outPlanes,
    // and plane from -1 to outPlanes-1. A value outside its range marks the reply garbled.
    if (!reply.message.get(got, 0, layout.slots - 1) || !reply.message.get(reported) ||
        !reply.message.get(left, 0, std::int64_t{layout.slotFrames} * layout.outPlanes) ||
        !reply.message.get(plane, -1, layout.outPlanes - 1)) {
        return settle("garbled");
    }
    // Example: replies with left 5 on plane 2 and then left 3 on plane 0 make unwrittenSamples 8
    // and firstUnwritten 0.
    if (left > 0) {
        unwrittenSamples += left;
        firstUnwritten = firstUnwritten < 0 ? static_cast<int>(plane)
                                            : std::min(firstUnwritten, static_cast<int>(plane));
    }
    slot = static_cast<int>(got);
    return true;
}

bool BridgedPlugin::canDo(int instance, const std::string& capability, std::int64_t& answer) {
    child::Message request(child::canDo);
    request.put(instance).put(capability);
    Reply reply;
    return call(request.bytes, reply) && (reply.message.get(answer) || settle("garbled"));
}

bool BridgedPlugin::getState(int instance, std::vector<unsigned char>& bytes) {
    child::Message request(child::getState);
    request.put(instance);
    Reply reply;
    std::int64_t size = 0;
    if (!call(request.bytes, reply)) {
        return false;
    }
    // The size is capped at kMostStateBytes; a negative size is accepted and yields empty bytes,
    // because the loop below never runs.
    if (!reply.message.get(size, INT64_MIN, kMostStateBytes)) {
        return settle("garbled");
    }
    bytes.clear();
    // Parts are asked for by offset until the total reaches size; an empty part would never
    // advance the total, so it counts as garbled.
    while (static_cast<std::int64_t>(bytes.size()) < size) {
        child::Message ask(child::statePart);
        ask.put(static_cast<std::int64_t>(bytes.size()));
        std::string part;
        if (!call(ask.bytes, reply)) {
            return false;
        }
        if (!reply.message.get(part) || part.empty()) {
            return settle("garbled");
        }
        bytes.insert(bytes.end(), part.begin(), part.end());
    }
    return true;
}

bool BridgedPlugin::setState(int instance, const std::vector<unsigned char>& bytes) {
    Reply reply;
    std::size_t at = 0;
    // The do-while sends at least one part, so empty state still reaches the bridge as one empty
    // part at offset 0 before setState. Each part holds at most kStatePartBytes.
    do {
        const std::size_t size = std::min(kStatePartBytes, bytes.size() - at);
        child::Message part(child::addState);
        part.put(static_cast<std::int64_t>(at))
            .put(std::string(reinterpret_cast<const char*>(bytes.data()) + at, size));
        if (!call(part.bytes, reply)) {
            return false;
        }
        at += size;
    } while (at < bytes.size());
    child::Message request(child::setState);
    request.put(instance);
    return call(request.bytes, reply);
}

bool BridgedPlugin::endStream() {
    Reply reply;
    return call(child::Message(child::endStream).bytes, reply);
}

bool BridgedPlugin::restartStream() {
    Reply reply;
    // Unwritten counts start over with the stream, and the reply carries reported again.
    clearUnwritten();
    return call(child::Message(child::restart).bytes, reply) &&
           (reply.message.get(reported) || settle("garbled"));
}

bool BridgedPlugin::closeInstances() {
    Reply reply;
    if (!call(child::Message(child::close).bytes, reply)) {
        return false;
    }
    // Cleared only after the close reply, so where() can still name instances if closing fails.
    created = 0;
    return true;
}

bool BridgedPlugin::finish() {
    // The three go out together; the replies come back in turn, each with
    // its deadline.
    Reply reply;
    // Only two replies are awaited for the three requests; after them, the process itself is
    // waited on.
    if (!send(child::Message(child::close).bytes) || !send(child::Message(child::unload).bytes) ||
        !send(child::Message(child::quit).bytes) || !receive(reply, false) ||
        !receive(reply, false)) {
        return false;
    }
    // A timeout of 0 or less waits with -1. A process still running afterwards is ended and
    // reported as hung.
    const ChildEnd end = sandbox.wait(timeout > 0 ? timeout : -1.0);
    if (end.kind == ChildEnd::Kind::interrupted) {
        stopped = true;
        return fail(BridgeFault::interrupted, "interrupted");
    }
    if (end.kind == ChildEnd::Kind::running) {
        sandbox.end();
        return fail(BridgeFault::hung, plugin() + "'s process did not end within " +
                                           std::to_string(timeout) +
                                           " s after its library was unloaded");
    }
    // A clean end needs exit code 0 and the head's finished flag at 1; anything else is explained
    // by settle from the head and how the process ended.
    if (end.kind != ChildEnd::Kind::exited || end.code != 0 ||
        headOf(*memory).finished.load() != 1) {
        return settle("");
    }
    straysEnded = sandbox.end();
    return true;
}

// ---- waiting and naming -------------------------------------------------------------

bool BridgedPlugin::call(const std::vector<unsigned char>& request, Reply& reply, bool progress) {
    return send(request) && receive(reply, progress);
}

bool BridgedPlugin::send(const std::vector<unsigned char>& request) {
    return sendWith(request, -1);
}

bool BridgedPlugin::sendWith(const std::vector<unsigned char>& request, int descriptor) {
    // Once a failure is recorded, every later send and receive returns false at once, so they
    // never overwrite the first fault.
    if (!failure.empty()) {
        return false;
    }
    if (!(descriptor >= 0 ? child::sendMessage(channel(), request, descriptor)
                          : child::sendMessage(channel(), request))) {
        // The wait lets settle see how the process ended; 5 s is the limit when no timeout is set.
        sandbox.wait(timeout > 0 ? timeout : 5.0);  // it is ending, or has ended
        return settle("");
    }
    return true;
}

bool BridgedPlugin::receive(Reply& reply, bool progress) {
    if (!failure.empty()) {
        return false;
    }
    // The step's deadline runs from the request's own start: what the
    // child writes in the head (the block under way) names where it hung,
    // and puts nothing off.
    using Clock = std::chrono::steady_clock;
    // With a timeout of 0 or less this deadline is never checked, and the loop ends only on a
    // reply, an ended process or a stop.
    const auto deadline = Clock::now() + std::chrono::seconds(timeout);
    std::optional<Clock::time_point> stopBy;  // the caller asked to stop: the step's end
    for (;;) {
        // Each pass waits up to 0.25 s, so a stop or the deadline is noticed within about that
        // long.
        const ChildEnd end = sandbox.waitForMessage(0.25);
        if (sandbox.readable()) {
            // A message comes whole; a child that stops halfway through one
            // is given the step's time for the rest.
            bool stalled = false;
            const auto rest = [&] {
                pollfd in{sandbox.controlIn(), POLLIN, 0};
                // Timeout 10 gives poll 10000 ms for the rest of the message; a result of 0 or
                // less, from a timeout or an error, marks the message stalled.
                stalled = poll(&in, 1, 1000 * (timeout > 0 ? timeout : 5)) <= 0;
                return !stalled;
            };
            // A stalled partial message counts as garbled; any other failed read is treated as the
            // process ending, and the process is given time to end before settle names it.
            if (!child::receiveMessage(channel(), reply.message, rest)) {
                if (stalled) {
                    return settle("garbled");
                }
                sandbox.wait(timeout > 0 ? timeout : 5.0);
                return settle("");
            }
            std::int64_t status = 0;
            // Every reply leads with a status; anything but ok carries a reason and becomes a
            // refused fault.
            if (!reply.message.get(status)) {
                return settle("garbled");
            }
            if (status == child::ok) {
                return true;
            }
            std::string why;
            reply.message.get(why);
            return fail(BridgeFault::refused,
                        why.empty() ? "the plug-in's process refused a request" : why);
        }
        // A caller's stop is not immediate: the step gets kStopGraceSeconds, counted from the
        // first time stopCheck returns true.
        if (!stopBy && stopCheck && stopCheck()) {
            stopBy = Clock::now() + std::chrono::seconds(kStopGraceSeconds);
        }
        if (end.kind == ChildEnd::Kind::interrupted || (stopBy && Clock::now() >= *stopBy)) {
            stopped = true;
            sandbox.end();
            return fail(BridgeFault::interrupted, "interrupted");
        }
        if (end.kind != ChildEnd::Kind::running) {
            return settle("");
        }
        // The hung report carries the place from the head, the launch label, the timeout and
        // whether this step reports progress.
        if (timeout > 0 && Clock::now() >= deadline) {
            sandbox.end();
            EndFacts facts;
            facts.place = where();
            facts.kind = launch.label;
            facts.hungSeconds = timeout;
            facts.progress = progress;
            return fail(BridgeFault::hung, childEndText(facts));
        }
    }
}

// The bridge ended, or answered what no request asks: names what happened
// and where, from how the process ended and what its head says.
bool BridgedPlugin::settle(const std::string& how) {
    const std::string place = where();
    const child::Head& head = headOf(*memory);
    // A garbled reply ends the process and is reported without the end facts from the head.
    if (how == "garbled") {
        sandbox.end();
        return fail(BridgeFault::ended, plugin() + "'s process answered out of turn " + place +
                                            " (something in it wrote into the bridge's channel)");
    }
    if (sandbox.alive()) {
        sandbox.end();
    }
    // Otherwise the head supplies what the child last recorded, and the sandbox supplies how it
    // ended and what it printed.
    EndFacts facts = child::endFactsOf(head);
    facts.end = sandbox.ended();
    facts.place = place;
    facts.kind = launch.label;
    facts.printed = sandbox.printed();
    sandbox.end();
    return fail(BridgeFault::ended, childEndText(facts));
}

// Always returns false so callers can return it directly; a later call replaces both the kind and
// the text.
bool BridgedPlugin::fail(BridgeFault kind, const std::string& why) {
    faultKind = kind;
    failure = why;
    return false;
}

std::string BridgedPlugin::plugin() const { return pluginNamed(launch.label); }

// On a mismatch the process is ended, and a tool fault names the program and the version it wrote.
bool BridgedPlugin::versionMatches() {
    const std::int32_t theirs = headOf(*memory).version.load();
    if (theirs == child::kProtocolVersion) {
        return true;
    }
    sandbox.end();
    return fail(BridgeFault::tool, child::versionMismatch(launch.program, theirs));
}

child::Channel BridgedPlugin::channel() const {
    return {sandbox.controlIn(), sandbox.controlOut()};
}

std::string BridgedPlugin::where() const {
    const child::Head& head = headOf(*memory);
    const std::int32_t step = head.step.load();
    const std::int32_t instance = head.instance.load();
    // The instance is named only when more than one was created and the head's index lies in
    // range.
    const std::string which = created > 1 && instance >= 0 && instance < created
                                  ? " (instance " + std::to_string(instance) + ")"
                                  : "";
    if (step == stepProcessing) {
        // A negative block counts as 0. Example: block 3 with blockSize 512 gives frames 1536 to
        // 2047.
        const long long block = std::max<long long>(0, head.block.load());
        const long long frames = layout.blockSize;
        return "in processing block " + std::to_string(block) + " (frames " +
               std::to_string(block * frames) + " to " + std::to_string((block + 1) * frames - 1) +
               ")" + which;
    }
    // Outside processing the step's text is used, with the instance added only when the step is
    // not idle.
    return stepText(step) + (step == stepIdle ? "" : which);
}

}  // namespace ostrel
