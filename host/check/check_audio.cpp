/*
 * Gives the processing checks guarded audio buffers and the two ways of calling a plug-in's
 * processing. Channels keeps every channel in one vector between runs of mark(), so guardsIntact
 * can tell whether a plug-in wrote outside its frames. Io holds channel counts taken once, which
 * changedIn compares with the record after processing, and entries lists the calls processBlock
 * may make.
 */
#include "check_audio.h"

#include <algorithm>
#include <cstring>
#include <tuple>

#include "check_context.h"

namespace ostrel {

namespace {
constexpr std::uint32_t kMarkBits = 0x7FC5A5A5u;
constexpr std::size_t kGuard = 64;
}  // namespace

float mark() {
    float value;
    // memcpy reads the bit pattern as a float without the undefined behaviour of a pointer cast.
    std::memcpy(&value, &kMarkBits, sizeof value);
    return value;
}

bool isMark(float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    // Compared as bits, since a NaN is unequal to everything under ==, itself included.
    return bits == kMarkBits;
}

bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
    // Compares bits, so marks compare equal and 0.0 differs from -0.0; the empty test keeps memcmp
    // away from the data pointer of an empty vector.
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

Channels::Channels(int channels, int frames)
    : frames(static_cast<std::size_t>(frames)),
      stride(static_cast<std::size_t>(frames) + 2 * kGuard),
      data(static_cast<std::size_t>(channels) * stride, mark()) {
    for (int c = 0; c < channels; ++c) {
        pointers.push_back(channel(c));
    }
}

float* Channels::channel(int c) {
    return data.data() + static_cast<std::size_t>(c) * stride + kGuard;
}

const float* Channels::channel(int c) const {
    return data.data() + static_cast<std::size_t>(c) * stride + kGuard;
}

void Channels::fill(float value) {
    for (float* p : pointers) {
        std::fill(p, p + frames, value);
    }
}

void Channels::noise(std::mt19937& random) {
    std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
    for (float* p : pointers) {
        std::generate(p, p + frames, [&] { return sample(random); });
    }
}

bool Channels::guardsIntact() const {
    for (std::size_t c = 0; c < pointers.size(); ++c) {
        const float* base = data.data() + c * stride;
        for (std::size_t i = 0; i < kGuard; ++i) {
            // Checks both the guard before and the guard after the channel's frames.
            if (!isMark(base[i]) || !isMark(base[kGuard + frames + i])) {
                return false;
            }
        }
    }
    return true;
}

Io Io::of(const Plugin& plugin) {
    const AEffect& r = *plugin.record();
    return {std::clamp(r.numInputs, 0, kMostChannels), std::clamp(r.numOutputs, 0, kMostChannels)};
}

std::string Io::changedIn(const Plugin& plugin) const {
    const AEffect& r = *plugin.record();
    for (const auto& [name, was, now] : {std::tuple{"numInputs", inputs, r.numInputs},
                                         std::tuple{"numOutputs", outputs, r.numOutputs}}) {
        if (std::clamp(now, 0, kMostChannels) != was) {
            return std::string(name) + " changed from " + std::to_string(was) + " to " +
                   std::to_string(now) + " while processing";
        }
    }
    return "";
}

const char* entryName(Entry entry) {
    return entry == Entry::replacing ? "processReplacing" : "process";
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

void processBlock(Plugin& plugin, Entry entry, Channels& in, Channels& out, int frames) {
    if (entry == Entry::replacing) {
        plugin.processReplacing(in.table(), out.table(), frames);
    } else {
        for (int c = 0; c < out.count(); ++c) {
            // process adds into the outputs, so they start at zero; a negative frame count zeroes
            // nothing.
            std::fill(out.channel(c), out.channel(c) + std::max(frames, 0), 0.0f);
        }
        plugin.process(in.table(), out.table(), frames);
    }
}

}  // namespace ostrel
