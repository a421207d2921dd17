#include "ostrel/audio/resampler.h"

#include <soxr.h>

#include <cmath>

namespace ostrel {

Resampler::~Resampler() {
    if (resampler != nullptr) {
        soxr_delete(resampler);
    }
}

bool Resampler::open(double fromRate, double toRate, int channels, std::string& error) {
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_S, SOXR_FLOAT32_S);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, SOXR_LINEAR_PHASE);
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    soxr_error_t failed = nullptr;
    resampler = soxr_create(fromRate, toRate, static_cast<unsigned>(channels), &failed, &io,
                            &quality, &runtime);
    if (failed != nullptr) {
        error = std::string("cannot resample (libsoxr: ") + failed + ")";
        resampler = nullptr;
        return false;
    }
    ratio = toRate / fromRate;
    return true;
}

std::size_t Resampler::process(const float* const* in, std::size_t frames, std::size_t& used,
                               float* const* out, std::size_t room) {
    std::size_t made = 0;
    used = 0;
    soxr_process(resampler, in, in != nullptr ? frames : 0, in != nullptr ? &used : nullptr,
                 const_cast<float**>(out), room, &made);
    return made;
}

std::size_t Resampler::lengthFor(std::size_t frames) const {
    return static_cast<std::size_t>(std::llround(static_cast<double>(frames) * ratio));
}

}  // namespace ostrel
