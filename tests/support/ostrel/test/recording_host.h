// A host callback for tests: it records every call and answers what the test
// set for each opcode (0 where nothing was set).
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "ostrel/framework/aeffect.h"

namespace ostrel::test {

// One call to the host, as the plug-in made it.
struct RecordedCall {
    AEffect* effect;
    std::int32_t opcode;
    std::int32_t index;
    std::intptr_t value;
    void* ptr;
    float opt;
};

struct RecordingHost {
    static std::vector<RecordedCall>& calls() {
        static std::vector<RecordedCall> log;
        return log;
    }
    static std::map<std::int32_t, std::intptr_t>& answers() {
        static std::map<std::int32_t, std::intptr_t> table;
        return table;
    }
    static void reset() {
        calls().clear();
        answers().clear();
    }
    static std::intptr_t AEFFECT_CALL callback(AEffect* effect, std::int32_t opcode,
                                               std::int32_t index, std::intptr_t value, void* ptr,
                                               float opt) {
        calls().push_back({effect, opcode, index, value, ptr, opt});
        const auto answer = answers().find(opcode);
        return answer != answers().end() ? answer->second : 0;
    }
};

}  // namespace ostrel::test
