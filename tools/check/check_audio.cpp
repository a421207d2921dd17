/*
 * Helpers shared by the processing checks. They compare buffers bit for bit, bound channel counts
 * and notice when a record changes them, list the processing entries a plug-in offers, find the
 * first non-finite or subnormal output sample, and make one processing call through either entry.
 */
#include "check_audio.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <tuple>

#include "check_context.h"

namespace ostrel {

// Compares bits, not values: a NaN matches the same NaN bits, and 0.0f differs from -0.0f. Empty
// vectors skip memcmp, whose data pointers may be null.
bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

Io Io::bounded(int inputs, int outputs) {
    // A negative count becomes 0, and a count above kMostChannels becomes kMostChannels.
    return {std::clamp(inputs, 0, kMostChannels), std::clamp(outputs, 0, kMostChannels)};
}

Io Io::of(const Plugin& plugin) {
    const AEffect& r = *plugin.record();
    return bounded(r.numInputs, r.numOutputs);
}

std::string Io::changedIn(const Plugin& plugin) const {
    const AEffect& r = *plugin.record();
    for (const auto& [name, was, now] : {std::tuple{"numInputs", inputs, r.numInputs},
                                         std::tuple{"numOutputs", outputs, r.numOutputs}}) {
        // The new count is bounded just as the stored one was, so a move between two counts that
        // both lie above kMostChannels is not reported.
        if (std::clamp(now, 0, kMostChannels) != was) {
            return std::string(name) + " changed from " + std::to_string(was) + " to " +
                   std::to_string(now) + " while processing";
        }
    }
    return "";
}

std::vector<Entry> entries(const Plugin& plugin) {
    std::vector<Entry> offered;
    if (plugin.canReplace()) {
        offered.push_back(Entry::replacing);
    }
    if (plugin.canAccumulate()) {
        offered.push_back(Entry::accumulating);
    }
    return offered;
}

// Nonzero but smaller in magnitude than the least normal float. Zero is not subnormal, and NaN and
// infinity fail the comparison.
bool isSubnormal(float y) { return y != 0.0f && std::fabs(y) < std::numeric_limits<float>::min(); }

std::string badSampleIn(const float* samples, int frames, int channel, bool subnormalOnly) {
    for (int i = 0; i < frames; ++i) {
        const float y = samples[i];
        // isSubnormal is false for NaN and infinity, so with subnormalOnly set, non-finite samples
        // pass.
        if ((!subnormalOnly && !std::isfinite(y)) || isSubnormal(y)) {
            // format takes doubles, so the frame index is shown through %g.
            return format(": output %g at frame %g", y, i) + " of channel " +
                   std::to_string(channel);
        }
    }
    return "";
}

std::string badSample(const Io& io, const Channels& out, int frames, bool subnormalOnly) {
    for (int c = 0; c < io.outputs; ++c) {
        std::string bad = badSampleIn(out.channel(c), frames, c, subnormalOnly);
        if (!bad.empty()) {
            return bad;
        }
    }
    return "";
}

std::string silenceFault(std::int32_t program, float value, int into, const std::string& bad) {
    return format(
               "program %g, every parameter at %g, in the block %g frames into the silence "
               "after noise",
               program, value, into) +
           bad;
}

void processBlock(Plugin& plugin, Entry entry, Channels& in, Channels& out, int frames) {
    if (entry == Entry::replacing) {
        plugin.processReplacing(in.table(), out.table(), frames);
    } else {
        // The accumulating entry adds to what the outputs hold, so every output channel is zeroed
        // first. A negative frame count zeroes nothing.
        for (int c = 0; c < out.count(); ++c) {
            std::fill(out.channel(c), out.channel(c) + std::max(frames, 0), 0.0f);
        }
        plugin.process(in.table(), out.table(), frames);
    }
}

}  // namespace ostrel
