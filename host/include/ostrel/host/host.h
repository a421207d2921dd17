// The host side of the plug-in interface: the callback a plug-in calls with
// its questions. It answers the version query, the current identifier, idle
// and pin queries with values a test or a tool can set, answers 0 to
// anything else, and records every call.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "ostrel/framework/aeffect.h"

namespace ostrel {

struct HostCall {
    AEffect* effect;
    std::int32_t opcode;
    std::int32_t index;
    std::intptr_t value;
    void* ptr;
    float opt;
};

// What a watcher learns of the pace of the plug-ins in a process, in memory
// it shares: how many steps were noted (one as a call into a plug-in starts,
// one as it returns), and the real time of the audio their processing calls
// covered, in microseconds, counting at least kPaceBlock frames a call (a
// usual block of hosts): a plug-in that keeps up with real time at that
// block never falls behind it.
struct PluginPace {
    std::atomic<std::int64_t> steps;
    std::atomic<std::int64_t> audioMicroseconds;
};
constexpr std::int32_t kPaceBlock = 512;

class Host {
public:
    // The log's room is taken once, here: a plug-in calling the host while
    // it processes never makes the host allocate. Calls beyond the room are
    // answered and counted, not recorded.
    static constexpr std::size_t kLogRoom = 4096;
    Host() { log.reserve(kLogRoom); }
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // Answers to the plug-in's questions.
    std::intptr_t version = 2;       // audioMasterVersion; 0 refuses every plug-in
    std::intptr_t currentId = 0;     // audioMasterCurrentId
    std::intptr_t pinConnected = 0;  // audioMasterPinConnected: 0 means connected
    // What hosts of the later revision answer too, as plug-ins of that
    // revision ask them (some size their buffers by the answer): the sample
    // rate and block size the host last sent (Plugin sends them through
    // here).
    std::intptr_t sampleRate = 44100;  // audioMasterGetSampleRate (16)
    std::intptr_t blockSize = 512;     // audioMasterGetBlockSize (17)

    // Calls `main` with this host's callback. Every call the plug-in makes
    // to the callback, during `main` and on the record `main` answers,
    // reaches this host.
    AEffect* create(AEffect*(AEFFECT_CALL* entry)(audioMasterCallback));
    // Forgets a record, after its close request.
    void release(AEffect* effect);

    std::vector<HostCall> calls() const;
    // Calls answered but not recorded, the log being full.
    std::int64_t unrecordedCalls() const;
    void clearCalls();

    // Where every plug-in of this process is, step by step (manners.h):
    // written before each call into a plug-in and after it returns, so that
    // whoever outlives a crash or a hang can say where it happened. One
    // relaxed store per call; null (the default) keeps no record.
    static void watchSteps(std::atomic<std::int32_t>* where);
    static void noteStep(std::int32_t step) {
        if (std::atomic<std::int32_t>* where = stepWatch.load(std::memory_order_relaxed)) {
            where->store(step, std::memory_order_relaxed);
        }
        if (PluginPace* pace = paceWatch.load(std::memory_order_relaxed)) {
            pace->steps.fetch_add(1, std::memory_order_relaxed);
        }
    }
    // The pace of every plug-in of this process, kept where `where` points
    // (null, the default, keeps none): noteStep counts steps, noteBlock the
    // audio a processing call covered at `rate` frames a second.
    static void watchPace(PluginPace* where);
    static void noteBlock(std::int32_t frames, std::intptr_t rate) {
        PluginPace* pace = paceWatch.load(std::memory_order_relaxed);
        if (pace != nullptr && rate > 0) {
            const std::int64_t counted = frames > kPaceBlock ? frames : kPaceBlock;
            pace->audioMicroseconds.fetch_add(counted * 1000000 / rate, std::memory_order_relaxed);
        }
    }

    static std::intptr_t AEFFECT_CALL callback(AEffect* effect, std::int32_t opcode,
                                               std::int32_t index, std::intptr_t value, void* ptr,
                                               float opt);

private:
    std::intptr_t answer(const HostCall& call);
    static std::atomic<std::atomic<std::int32_t>*> stepWatch;
    static std::atomic<PluginPace*> paceWatch;

    mutable std::mutex mutex;
    std::vector<HostCall> log;
    std::int64_t unrecorded = 0;
};

}  // namespace ostrel
