// The tool's side of the bridge: requests sent, replies awaited with a
// deadline, and whatever ended the bridge named with where it happened.
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "bridge_protocol.h"
#include "ostrel/host/bridge.h"

namespace ostrel {

namespace bridge {

bool sendMessage(int fd, const std::vector<unsigned char>& bytes) {
    ssize_t sent;
    do {
        sent = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return sent == static_cast<ssize_t>(bytes.size());
}

bool receiveMessage(int fd, Message& message) {
    message = Message();
    message.bytes.resize(kMostMessage);
    ssize_t got;
    do {
        got = recv(fd, message.bytes.data(), kMostMessage, MSG_TRUNC);
    } while (got < 0 && errno == EINTR);
    if (got <= 0 || static_cast<std::size_t>(got) > kMostMessage) {
        return false;
    }
    message.bytes.resize(static_cast<std::size_t>(got));
    return true;
}

}  // namespace bridge

namespace {

// Stand-ins for entries the record has, so that the host's manners can
// read a record rebuilt from what the bridge said.
std::intptr_t AEFFECT_CALL someDispatcher(AEffect*, std::int32_t, std::int32_t, std::intptr_t,
                                          void*, float) {
    return 0;
}
void AEFFECT_CALL someProcess(AEffect*, float**, float**, std::int32_t) {}
void AEFFECT_CALL someSetParameter(AEffect*, std::int32_t, float) {}
float AEFFECT_CALL someGetParameter(AEffect*, std::int32_t) { return 0.0f; }

std::size_t planeFrames(int frames) { return (static_cast<std::size_t>(frames) + 15) / 16 * 16; }

}  // namespace

AEffect RecordInfo::asRecord() const {
    AEffect r{};
    r.magic = kEffectMagic;
    r.dispatcher = someDispatcher;
    r.process = hasProcess ? someProcess : nullptr;
    r.processReplacing = hasProcessReplacing ? someProcess : nullptr;
    r.setParameter = hasSetParameter ? someSetParameter : nullptr;
    r.getParameter = hasGetParameter ? someGetParameter : nullptr;
    r.numPrograms = numPrograms;
    r.numParams = numParams;
    r.numInputs = numInputs;
    r.numOutputs = numOutputs;
    r.flags = flags;
    r.uniqueID = uniqueID;
    r.version = version;
    r.ioRatio = 1.0f;
    return r;
}

std::size_t StreamLayout::bytes() const {
    return static_cast<std::size_t>(slots) * static_cast<std::size_t>(inPlanes + outPlanes) *
           planeFrames(slotFrames) * sizeof(float);
}

float* StreamLayout::inputPlane(void* ring, int slot, int plane) const {
    const auto index =
        static_cast<std::size_t>(slot) * static_cast<std::size_t>(inPlanes + outPlanes) +
        static_cast<std::size_t>(plane);
    return static_cast<float*>(ring) + index * planeFrames(slotFrames);
}

float* StreamLayout::outputPlane(void* ring, int slot, int plane) const {
    return inputPlane(ring, slot, inPlanes + plane);
}

struct BridgedPlugin::Reply {
    bridge::Message message;
};

BridgedPlugin::BridgedPlugin() = default;
BridgedPlugin::~BridgedPlugin() = default;

namespace {

const bridge::Head& headOf(const SharedMemory& memory) {
    return *static_cast<const bridge::Head*>(memory.data());
}

}  // namespace

bool BridgedPlugin::start(const std::string& program, const std::string& path, int timeoutSeconds) {
    timeout = timeoutSeconds;
    memory = SharedMemory::create(bridge::kHeadBytes, failure);
    if (memory == nullptr || !sandbox.start(program, {"--bridge"}, memory.get(), true, failure)) {
        return false;
    }
    bridge::Message request(bridge::load);
    request.put(path);
    Reply reply;
    return call(request.bytes, reply) && reply.message.get(entry);
}

bool BridgedPlugin::create(int count, float rate, std::int32_t block, RecordInfo& info) {
    bridge::Message request(bridge::create);
    request.put(count).putFloat(rate).put(block);
    Reply reply;
    if (!call(request.bytes, reply)) {
        return false;
    }
    std::int64_t f[12];
    for (std::int64_t& field : f) {
        if (!reply.message.get(field)) {
            return settle("garbled");
        }
    }
    const auto i32 = [](std::int64_t v) { return static_cast<std::int32_t>(v); };
    info = {i32(f[0]), i32(f[1]), i32(f[2]),  i32(f[3]),
            i32(f[4]), i32(f[5]), i32(f[6]),  f[7] != 0,
            f[8] != 0, f[9] != 0, f[10] != 0, static_cast<std::intptr_t>(f[11])};
    created += count;
    return true;
}

bool BridgedPlugin::dispatch(int instance, std::int32_t opcode, std::int32_t index,
                             std::intptr_t value, float opt, std::intptr_t& answer) {
    bridge::Message request(bridge::dispatch);
    request.put(instance).put(opcode).put(index).put(value).putFloat(opt);
    Reply reply;
    std::int64_t got = 0;
    if (!call(request.bytes, reply) || !reply.message.get(got)) {
        return false;
    }
    answer = static_cast<std::intptr_t>(got);
    return true;
}

bool BridgedPlugin::text(int instance, std::int32_t opcode, std::int32_t index, std::size_t allowed,
                         std::string& text, std::string& fault) {
    bridge::Message request(bridge::text);
    request.put(instance).put(opcode).put(index).put(static_cast<std::int64_t>(allowed));
    Reply reply;
    return call(request.bytes, reply) && reply.message.get(text) && reply.message.get(fault);
}

bool BridgedPlugin::setParameter(int instance, std::int32_t index, float value) {
    bridge::Message request(bridge::setParameter);
    request.put(instance).put(index).putFloat(value);
    Reply reply;
    return call(request.bytes, reply);
}

bool BridgedPlugin::parameter(int instance, std::int32_t index, float& value) {
    bridge::Message request(bridge::getParameter);
    request.put(instance).put(index);
    Reply reply;
    return call(request.bytes, reply) && reply.message.getFloat(value);
}

bool BridgedPlugin::startStream(const StreamLayout& wanted) {
    layout = wanted;
    ring = SharedMemory::create(layout.bytes(), failure);
    if (ring == nullptr) {
        return false;
    }
    bridge::Message request(bridge::stream);
    request.put(ring->token())
        .put(layout.slots)
        .put(layout.slotFrames)
        .put(layout.blockSize)
        .put(layout.inPlanes)
        .put(layout.outPlanes)
        .put(layout.entry == Entry::replacing ? 0 : 1);
    for (std::size_t k = 0; k < layout.inputs.size(); ++k) {
        for (const auto* side : {&layout.inputs[k], &layout.outputs[k]}) {
            request.put(static_cast<std::int64_t>(side->size()));
            for (int plane : *side) {
                request.put(plane);
            }
        }
    }
    Reply reply;
    return call(request.bytes, reply);
}

float* BridgedPlugin::inputPlane(int slot, int plane) const {
    return layout.inputPlane(ring->data(), slot, plane);
}

const float* BridgedPlugin::outputPlane(int slot, int plane) const {
    return layout.outputPlane(ring->data(), slot, plane);
}

bool BridgedPlugin::submit(int slot, int frames) {
    bridge::Message request(bridge::process);
    request.put(slot).put(frames);
    return send(request.bytes);
}

bool BridgedPlugin::collect(int& slot) {
    Reply reply;
    std::int64_t got = 0;
    if (!receive(reply, true)) {
        return false;
    }
    if (!reply.message.get(got, 0, layout.slots - 1)) {
        return settle("garbled");
    }
    slot = static_cast<int>(got);
    return true;
}

bool BridgedPlugin::endStream() {
    Reply reply;
    return call(bridge::Message(bridge::endStream).bytes, reply);
}

bool BridgedPlugin::finish() {
    // The three go out together; the replies come back in turn, each with
    // its deadline.
    Reply reply;
    if (!send(bridge::Message(bridge::close).bytes) ||
        !send(bridge::Message(bridge::unload).bytes) ||
        !send(bridge::Message(bridge::quit).bytes) || !receive(reply, false) ||
        !receive(reply, false)) {
        return false;
    }
    const ChildEnd end = sandbox.wait(timeout > 0 ? timeout : -1.0);
    if (end.kind == ChildEnd::Kind::interrupted) {
        stopped = true;
        failure = "interrupted";
        return false;
    }
    if (end.kind == ChildEnd::Kind::running) {
        failure = "the plug-in's process did not end within " + std::to_string(timeout) +
                  " s after its library was unloaded";
        sandbox.end();
        return false;
    }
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
    if (!failure.empty()) {
        return false;
    }
    if (!bridge::sendMessage(sandbox.controlDescriptor(), request)) {
        sandbox.wait(timeout > 0 ? timeout : 5.0);  // it is ending, or has ended
        return settle("");
    }
    return true;
}

bool BridgedPlugin::receive(Reply& reply, bool progress) {
    if (!failure.empty()) {
        return false;
    }
    using Clock = std::chrono::steady_clock;
    const auto limit = std::chrono::seconds(timeout);
    auto deadline = Clock::now() + limit;
    std::int64_t lastBlock = headOf(*memory).block.load();
    for (;;) {
        const ChildEnd end = sandbox.waitForMessage(0.25);
        if (sandbox.readable()) {
            if (!bridge::receiveMessage(sandbox.controlDescriptor(), reply.message)) {
                sandbox.wait(timeout > 0 ? timeout : 5.0);
                return settle("");
            }
            std::int64_t status = 0;
            if (!reply.message.get(status)) {
                return settle("garbled");
            }
            if (status == bridge::ok) {
                return true;
            }
            std::string why;
            reply.message.get(why);
            failure = why.empty() ? "the plug-in's process refused a request" : why;
            return false;
        }
        if (end.kind == ChildEnd::Kind::interrupted) {
            stopped = true;
            failure = "interrupted";
            sandbox.end();
            return false;
        }
        if (end.kind != ChildEnd::Kind::running) {
            return settle("");
        }
        const std::int64_t block = headOf(*memory).block.load();
        if (progress && block != lastBlock) {
            lastBlock = block;
            deadline = Clock::now() + limit;
        }
        if (timeout > 0 && Clock::now() >= deadline) {
            const std::string place = where();
            sandbox.end();
            failure = "the plug-in hung " + place + ": no " + (progress ? "progress" : "answer") +
                      " for " + std::to_string(timeout) + " s";
            return false;
        }
    }
}

// The bridge ended, or answered what no request asks: names what happened
// and where, from how the process ended and what its head says.
bool BridgedPlugin::settle(const std::string& how) {
    const std::string place = where();
    const bridge::Head& head = headOf(*memory);
    if (how == "garbled") {
        sandbox.end();
        failure = "the plug-in's process answered out of turn " + place +
                  " (something in it wrote into the bridge's channel)";
        return false;
    }
    if (sandbox.alive()) {
        sandbox.end();
    }
    const ChildEnd& end = sandbox.ended();
    if (end.kind == ChildEnd::Kind::crashed) {
        failure = (isCrash(end) ? "the plug-in crashed ("
                                : "the plug-in's process was ended by a signal (") +
                  end.detail + ") " + place;
    } else if (head.exitCalled.load() != 0) {
        failure = "the plug-in called exit(" + std::to_string(head.exitCode.load()) + ") " + place;
    } else if (head.note[0] != '\0') {
        const std::string note(head.note, strnlen(head.note, sizeof head.note));
        failure = "the plug-in's process ended " + place + ": " + note;
    } else {
        failure =
            "the plug-in ended its process (exit code " + std::to_string(end.code) + ") " + place;
    }
    const std::string last = sandbox.lastLine();
    if (!last.empty()) {
        failure += "; it printed last: " + last;
    }
    sandbox.end();
    return false;
}

std::string BridgedPlugin::where() const {
    const bridge::Head& head = headOf(*memory);
    const std::int32_t step = head.step.load();
    const std::int32_t instance = head.instance.load();
    const std::string which = created > 1 && instance >= 0 && instance < created
                                  ? " (instance " + std::to_string(instance) + ")"
                                  : "";
    if (step == stepProcessing) {
        const long long block = std::max<long long>(0, head.block.load());
        const long long frames = layout.blockSize;
        return "in processing block " + std::to_string(block) + " (frames " +
               std::to_string(block * frames) + " to " + std::to_string((block + 1) * frames - 1) +
               ")" + which;
    }
    return stepText(step) + (step == stepIdle ? "" : which);
}

}  // namespace ostrel
