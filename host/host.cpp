#include "ostrel/host/host.h"

#include <map>

#include "ostrel/host/manners.h"

namespace ostrel {

namespace {

// Host requests of the interface's later revision that the host answers.
constexpr std::int32_t kAudioMasterGetSampleRate = 16;
constexpr std::int32_t kAudioMasterGetBlockSize = 17;

// The callback is a plain function, so calls find their host by record.
// While `main` runs the record is not yet known (or null, for the version
// query), and calls go to the host that called `main` on that thread.
std::mutex registryMutex;
std::map<AEffect*, Host*>& registry() {
    static std::map<AEffect*, Host*> hosts;
    return hosts;
}
thread_local Host* creatingHost = nullptr;

Host* hostOf(AEffect* effect) {
    if (effect != nullptr) {
        std::lock_guard<std::mutex> lock(registryMutex);
        const auto found = registry().find(effect);
        if (found != registry().end()) {
            return found->second;
        }
    }
    return creatingHost;
}

}  // namespace

Host::~Host() {
    std::lock_guard<std::mutex> lock(registryMutex);
    for (auto it = registry().begin(); it != registry().end();) {
        it = it->second == this ? registry().erase(it) : std::next(it);
    }
}

std::atomic<std::atomic<std::int32_t>*> Host::stepWatch{nullptr};

void Host::watchSteps(std::atomic<std::int32_t>* where) { stepWatch = where; }

std::atomic<PluginPace*> Host::paceWatch{nullptr};

void Host::watchPace(PluginPace* where) { paceWatch = where; }

AEffect* Host::create(AEffect*(AEFFECT_CALL* entry)(audioMasterCallback)) {
    Host* outer = creatingHost;
    creatingHost = this;
    noteStep(stepEntry);
    AEffect* effect = entry(&Host::callback);
    noteStep(stepIdle);
    creatingHost = outer;
    if (effect != nullptr) {
        std::lock_guard<std::mutex> lock(registryMutex);
        registry()[effect] = this;
    }
    return effect;
}

void Host::release(AEffect* effect) {
    std::lock_guard<std::mutex> lock(registryMutex);
    registry().erase(effect);
}

std::vector<HostCall> Host::calls() const {
    std::lock_guard<std::mutex> lock(mutex);
    return log;
}

std::int64_t Host::unrecordedCalls() const {
    std::lock_guard<std::mutex> lock(mutex);
    return unrecorded;
}

void Host::clearCalls() {
    std::lock_guard<std::mutex> lock(mutex);
    log.clear();
    unrecorded = 0;
}

std::intptr_t Host::answer(const HostCall& call) {
    std::lock_guard<std::mutex> lock(mutex);
    if (log.size() < kLogRoom) {
        log.push_back(call);
    } else {
        ++unrecorded;
    }
    switch (call.opcode) {
    case audioMasterVersion: return version;
    case audioMasterCurrentId: return currentId;
    case audioMasterPinConnected: return pinConnected;
    case kAudioMasterGetSampleRate: return sampleRate;
    case kAudioMasterGetBlockSize: return blockSize;
    default: return 0;  // automation, idle and anything unknown
    }
}

std::intptr_t AEFFECT_CALL Host::callback(AEffect* effect, std::int32_t opcode, std::int32_t index,
                                          std::intptr_t value, void* ptr, float opt) {
    Host* host = hostOf(effect);
    if (host == nullptr) {
        return 0;  // a record this process never created
    }
    return host->answer({effect, opcode, index, value, ptr, opt});
}

}  // namespace ostrel
