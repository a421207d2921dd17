/*
 * Resampler wraps libsoxr, whose six functions are looked up through LibraryOnDemand once, on
 * first use, and shared by every Resampler. Each Resampler owns at most one soxr handle: open
 * creates it and the destructor deletes it, and copying is deleted so the handle has a single
 * owner. process passes the handle straight through, so it needs an open that succeeded. lengthFor
 * uses the ratio that open sets.
 */
#include "ostrel/audio/resampler.h"

#include <soxr.h>

#include <cmath>

#include "ostrel/tool/library_on_demand.h"

namespace ostrel {

namespace {

// libsoxr's functions, the library opened the first time a file is
// resampled.
struct Soxr {
    decltype(soxr_io_spec)* ioSpec = nullptr;
    decltype(soxr_quality_spec)* qualitySpec = nullptr;
    decltype(soxr_runtime_spec)* runtimeSpec = nullptr;
    decltype(soxr_create)* create = nullptr;
    decltype(soxr_process)* process = nullptr;
    decltype(soxr_delete)* remove = nullptr;
    std::string missing;  // where any is
};

const Soxr& soxr() {
    // A function-local static runs this lambda only once; every later call shares its result, a
    // failed lookup included.
    static const Soxr functions = [] {
        Soxr found;
        LibraryOnDemand library(OSTREL_SOXR_LIBRARY);
        if (!library.find(found.ioSpec, "soxr_io_spec") ||
            !library.find(found.qualitySpec, "soxr_quality_spec") ||
            !library.find(found.runtimeSpec, "soxr_runtime_spec") ||
            !library.find(found.create, "soxr_create") ||
            !library.find(found.process, "soxr_process") ||
            !library.find(found.remove, "soxr_delete")) {
            // The chain stops at the first function not found; `missing` keeps the library's
            // account of it, and open reports it for every resampler after.
            found.missing = library.missing();
        }
        return found;
    }();
    return functions;
}

}  // namespace

Resampler::~Resampler() {
    if (resampler != nullptr) {
        // A non-null handle comes only from an open that went through soxr(), so the functions are
        // already there.
        soxr().remove(resampler);
    }
}

bool Resampler::open(double fromRate, double toRate, int channels, std::string& error) {
    const Soxr& lib = soxr();
    if (!lib.missing.empty()) {
        error = "cannot resample: " + lib.missing;
        return false;
    }
    const soxr_io_spec_t io = lib.ioSpec(SOXR_FLOAT32_S, SOXR_FLOAT32_S);
    const soxr_quality_spec_t quality = lib.qualitySpec(SOXR_VHQ, SOXR_LINEAR_PHASE);
    // One thread.
    const soxr_runtime_spec_t runtime = lib.runtimeSpec(1);
    soxr_error_t failed = nullptr;
    resampler = lib.create(fromRate, toRate, static_cast<unsigned>(channels), &failed, &io,
                           &quality, &runtime);
    if (failed != nullptr) {
        error = std::string("cannot resample (libsoxr: ") + failed + ")";
        // The destructor and process never see the handle from a failed create.
        resampler = nullptr;
        return false;
    }
    // Set only on success; 44100 to 48000 gives about 1.0884, so lengthFor(44100) is 48000.
    ratio = toRate / fromRate;
    return true;
}

std::size_t Resampler::process(const float* const* in, std::size_t frames, std::size_t& used,
                               float* const* out, std::size_t room) {
    std::size_t made = 0;
    used = 0;
    // A null `in` is libsoxr's signal that the input has ended; `used` then stays 0.
    soxr().process(resampler, in, in != nullptr ? frames : 0, in != nullptr ? &used : nullptr,
                   const_cast<float**>(out), room, &made);
    return made;
}

std::size_t Resampler::lengthFor(std::size_t frames) const {
    // llround rounds halves away from zero: 1001 frames at ratio 0.5 give 500.5, so 501.
    return static_cast<std::size_t>(std::llround(static_cast<double>(frames) * ratio));
}

}  // namespace ostrel
