// What the platforms' sandboxes share beyond the public header: how often a
// wait looks at the child and the interrupt, and deadlines.
#pragma once

#include <algorithm>
#include <chrono>
#include <string>

namespace ostrel::sandbox {

using Clock = std::chrono::steady_clock;

// How often a wait looks at the child and the interrupt, in milliseconds.
constexpr int kSliceMs = 10;

// The moment `seconds` from now.
inline Clock::time_point deadlineAfter(double seconds) {
    return Clock::now() +
           std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// The next slice of a wait: at most kSliceMs, and none past `deadline`
// where the wait is `limited`.
inline int sliceUntil(Clock::time_point deadline, bool limited) {
    if (!limited) {
        return kSliceMs;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::max<long long>(0, std::min<long long>(kSliceMs, left)));
}

// Keeps `what` (a protection a sandbox lacked) for sandboxNotice, unless
// one is kept already.
void noteMissing(const std::string& what);

}  // namespace ostrel::sandbox
