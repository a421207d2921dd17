// A change of sample rate for planes of floats, as a stream: libsoxr at its
// very high quality (28-bit precision, linear phase, libsoxr's own pass
// band), which is sox's "rate -v" to within rounding in the pass band. The
// output keeps the input's timing: its first frame
// is the input's first instant, and the whole output is as long as the
// input, in the new rate's frames.
#pragma once

#include <cstddef>
#include <string>

struct soxr;

namespace ostrel {

class Resampler {
public:
    Resampler() = default;
    ~Resampler();
    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;

    bool open(double fromRate, double toRate, int channels, std::string& error);

    // Takes up to `frames` frames from `in` (null: the input has ended),
    // answering in `used` how many it took, and puts up to `room` frames
    // into `out`, answering how many. After the end, call until it
    // answers 0.
    std::size_t process(const float* const* in, std::size_t frames, std::size_t& used,
                        float* const* out, std::size_t room);

    // The frames an input of `frames` frames becomes.
    std::size_t lengthFor(std::size_t frames) const;

private:
    soxr* resampler = nullptr;
    double ratio = 1.0;
};

}  // namespace ostrel
