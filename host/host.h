// The host side of the plug-in interface: the callback a plug-in calls with
// its questions. It answers the version query, the current identifier, idle
// and pin queries with values a test or a tool can set, answers 0 to
// anything else, and records every call.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "aeffect.h"

namespace ostrel {

struct HostCall {
    AEffect* effect;
    std::int32_t opcode;
    std::int32_t index;
    std::intptr_t value;
    void* ptr;
    float opt;
};

class Host {
public:
    Host() { log.reserve(256); }  // so that recording a few calls allocates nothing
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // Answers to the plug-in's questions.
    std::intptr_t version = 2;        // audioMasterVersion; 0 refuses every plug-in
    std::intptr_t currentId = 0;      // audioMasterCurrentId
    std::intptr_t pinConnected = 0;   // audioMasterPinConnected: 0 means connected

    // Calls `main` with this host's callback. Every call the plug-in makes
    // to the callback, during `main` and on the record `main` answers,
    // reaches this host.
    AEffect* create(AEffect* (AEFFECT_CALL* entry)(audioMasterCallback));
    // Forgets a record, after its close request.
    void release(AEffect* effect);

    std::vector<HostCall> calls() const;
    void clearCalls();

    static std::intptr_t AEFFECT_CALL callback(AEffect* effect, std::int32_t opcode,
                                               std::int32_t index, std::intptr_t value, void* ptr,
                                               float opt);

private:
    std::intptr_t answer(const HostCall& call);

    mutable std::mutex mutex;
    std::vector<HostCall> log;
};

}  // namespace ostrel
