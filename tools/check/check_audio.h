// Audio for the processing checks: the two processing entries, and the
// channel counts a check reads once from the record (the buffers are the
// host library's guarded channels).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "ostrel/host/guarded_channels.h"
#include "ostrel/host/plugin.h"

namespace ostrel {

bool sameBits(const std::vector<float>& a, const std::vector<float>& b);

using Channels = GuardedChannels;

// The channel counts of one processing check, read once from the record at
// its start: buffers are made for them, and a record that later claims
// others is reported, never followed.
struct Io {
    int inputs;  // as the record said, bounded to 0..kMostChannels
    int outputs;
    static Io of(const Plugin& plugin);
    // The counts a record gives, bounded.
    static Io bounded(int inputs, int outputs);
    // Buffers handed over: at least the stereo pair hosts give.
    int inputBuffers() const { return inputs > 2 ? inputs : 2; }
    int outputBuffers() const { return outputs > 2 ? outputs : 2; }
    // What changed since, as a failure reason; empty if nothing did.
    std::string changedIn(const Plugin& plugin) const;
};

// The entries the record offers, processReplacing first.
std::vector<Entry> entries(const Plugin& plugin);
bool isSubnormal(float y);
// The first output sample that is not finite or is subnormal (with
// `subnormalOnly`, the first subnormal one), said with where it is.
std::string badSample(const Io& io, const Channels& out, int frames, bool subnormalOnly = false);
// The same of one channel's `frames` samples.
std::string badSampleIn(const float* samples, int frames, int channel, bool subnormalOnly = false);

// Where processing.finite-output runs the plug-in: each rate with each
// block size, at least two calls and 8192 frames of noise each.
inline constexpr float kFiniteRates[] = {44100.0f, 48000.0f, 96000.0f};
inline constexpr int kFiniteBlocks[] = {1, 7, 64, 512, 4096, 8192};
inline int finiteCalls(int block) { return std::max(2, 8192 / block); }

// How processing.silence runs the plug-in: at 48000 Hz in blocks of 512,
// in each program (the first 128) with every parameter at 0 and then at 1,
// 0.1 s of noise and then 2 s of silence, in which no output sample may be
// subnormal.
constexpr int kSilenceBlock = 512;
constexpr int kSilenceNoiseBlocks = 10;
constexpr int kSilenceQuietBlocks = 188;
constexpr std::int32_t kSilencePrograms = 128;
inline constexpr float kSilenceValues[] = {0.0f, 1.0f};
// A subnormal sample `bad` (badSample's words) found `into` frames into
// the silence, said with where.
std::string silenceFault(std::int32_t program, float value, int into, const std::string& bad);

// One processing call; `process` gets zeroed outputs, as hosts give it.
void processBlock(Plugin& plugin, Entry entry, Channels& in, Channels& out, int frames);

}  // namespace ostrel
