// Audio for the processing checks: channel buffers between guards of
// marked samples, the two processing entries, and the channel counts a
// check reads once from the record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "plugin.h"

namespace ostrel {

// A quiet NaN with a payload no arithmetic produces: marks samples a plug-in
// must not write, and samples it must.
float mark();
bool isMark(float value);
bool sameBits(const std::vector<float>& a, const std::vector<float>& b);

// Channels of `frames` samples, each between guards of marked samples.
class Channels {
public:
    Channels(int channels, int frames);
    float** table() { return pointers.data(); }
    float* channel(int c);
    const float* channel(int c) const;
    int count() const { return static_cast<int>(pointers.size()); }

    void fill(float value);
    void noise(std::mt19937& random);
    bool guardsIntact() const;
    // Every sample, guards included, for comparisons.
    const std::vector<float>& all() const { return data; }

private:
    std::size_t frames;
    std::size_t stride;
    std::vector<float> data;
    std::vector<float*> pointers;
};

// The channel counts of one processing check, read once from the record at
// its start: buffers are made for them, and a record that later claims
// others is reported, never followed.
struct Io {
    int inputs;   // as the record said, bounded to 0..kMostChannels
    int outputs;
    static Io of(const Plugin& plugin);
    // Buffers handed over: at least the stereo pair hosts give.
    int inputBuffers() const { return inputs > 2 ? inputs : 2; }
    int outputBuffers() const { return outputs > 2 ? outputs : 2; }
    // What changed since, as a failure reason; empty if nothing did.
    std::string changedIn(const Plugin& plugin) const;
};

enum class Entry { replacing, accumulating };
const char* entryName(Entry entry);
// The entries the record offers, processReplacing first.
std::vector<Entry> entries(const Plugin& plugin);
// One processing call; `process` gets zeroed outputs, as hosts give it.
void processBlock(Plugin& plugin, Entry entry, Channels& in, Channels& out, int frames);

}  // namespace ostrel
