// Audio buffers as a host hands them over, with guards: channels of
// `frames` samples, each between runs of marked samples, so that a test or
// a check sees any write outside the samples given. The mark is a quiet NaN
// with a payload no arithmetic produces.
#pragma once

#include <cstddef>
#include <random>
#include <vector>

namespace ostrel {

float guardMark();
bool isGuardMark(float value);

class GuardedChannels {
public:
    // `lead` extra marked samples before each channel move its first sample
    // off any alignment, for code that must work at every one.
    GuardedChannels(int channels, int frames, int lead = 0);
    float** table() { return pointers.data(); }
    float* channel(int c) { return pointers[static_cast<std::size_t>(c)]; }
    const float* channel(int c) const { return pointers[static_cast<std::size_t>(c)]; }
    int count() const { return static_cast<int>(pointers.size()); }

    void fill(float value);
    void noise(std::mt19937& random);
    bool guardsIntact() const;
    // Every sample, guards included, for comparisons.
    const std::vector<float>& all() const { return data; }

private:
    std::size_t frames;
    std::size_t guard;
    std::size_t stride;
    std::vector<float> data;
    std::vector<float*> pointers;
};

}  // namespace ostrel
