// How much of what the plug-in gives after the input's end the output
// keeps: a fixed number of frames, or as long as it sounds.
#include <algorithm>
#include <cmath>

#include "render_stages.h"

namespace ostrel {

Tail::Tail(std::optional<sf_count_t> fixed, int rate, int channels)
    : fixed(fixed),
      quietFrames(static_cast<sf_count_t>(rate) * kQuietSeconds),
      most(static_cast<sf_count_t>(rate) * kMostSeconds),
      held(static_cast<std::size_t>(channels)),
      shifted(static_cast<std::size_t>(channels)) {}

std::optional<sf_count_t> Tail::fixedLength(std::optional<double> seconds, std::int64_t pluginSays,
                                            int rate) {
    if (seconds) {
        return std::llround(*seconds * rate);
    }
    if (pluginSays == 1) {
        return 0;
    }
    if (pluginSays > 1) {
        return std::min<sf_count_t>(pluginSays, static_cast<sf_count_t>(rate) * kMostSeconds);
    }
    return std::nullopt;
}

sf_count_t Tail::wanted() const {
    if (fixed) {
        return *fixed - keptFrames;
    }
    return quiet() ? 0 : std::max<sf_count_t>(most - seen, 0);
}

bool Tail::take(const float* const* planes, int frames, const Write& write) {
    if (fixed) {
        const int keep = static_cast<int>(std::min<sf_count_t>(frames, wanted()));
        keptFrames += keep;
        return keep == 0 || write(planes, keep);
    }
    seen += frames;
    // In pieces no longer than the quiet still missing: the tail ends where
    // the quiet has lasted long enough, whatever sounds later in the chunk.
    for (int first = 0; first < frames && !quiet();) {
        const int piece =
            static_cast<int>(std::min<sf_count_t>(frames - first, quietFrames - quietRun));
        for (std::size_t c = 0; c < held.size(); ++c) {
            shifted[c] = planes[c] + first;
        }
        if (!takePiece(shifted.data(), piece, write)) {
            return false;
        }
        first += piece;
    }
    return true;
}

bool Tail::takePiece(const float* const* planes, int frames, const Write& write) {
    // Frames up to and with the last one that sounds, on any channel:
    // magnitudes compared as the bits of floats, where infinity and NaN
    // (no sound) lie above every number.
    const std::int32_t quietBits = bitsOf(static_cast<float>(kQuietLevel));
    int loud = 0;
    for (std::size_t c = 0; c < held.size(); ++c) {
        for (int i = frames; i > loud; --i) {
            const std::int32_t m = magnitudeOf(planes[c][i - 1]);
            if (m > quietBits && m < kInfinityBits) {
                loud = i;
                break;
            }
        }
    }
    if (loud > 0) {
        if (heldFrames > 0 && !writeHeld(write)) {
            return false;
        }
        if (!write(planes, loud)) {
            return false;
        }
        keptFrames += loud;
        quietRun = 0;
    }
    // What follows the last sound waits: it is written only if the plug-in
    // sounds again before it has been quiet long enough.
    quietRun += frames - loud;
    if (!quiet()) {
        hold(planes, loud, frames);
    }
    return true;
}

// Frames `from` to `to` kept aside. Most plug-ins give exact silence after
// their tail: frames of zeros that nothing precedes are only counted.
void Tail::hold(const float* const* planes, int from, int to) {
    if (heldZeros == heldFrames) {
        int zeros = to;  // the frames from `from` on that are zero on every channel
        for (std::size_t c = 0; c < held.size(); ++c) {
            for (int i = from; i < zeros; ++i) {
                if (bitsOf(planes[c][i]) != 0) {
                    zeros = i;
                    break;
                }
            }
        }
        heldZeros += zeros - from;
        heldFrames += zeros - from;
        from = zeros;
    }
    for (std::size_t c = 0; c < held.size(); ++c) {
        held[c].insert(held[c].end(), planes[c] + from, planes[c] + to);
    }
    heldFrames += to - from;
}

bool Tail::writeHeld(const Write& write) {
    constexpr int kZeros = 4096;
    const std::vector<float> zeros(kZeros, 0.0f);
    std::vector<const float*> planes(held.size(), zeros.data());
    for (sf_count_t left = heldZeros; left > 0; left -= kZeros) {
        if (!write(planes.data(), static_cast<int>(std::min<sf_count_t>(left, kZeros)))) {
            return false;
        }
    }
    for (std::size_t c = 0; c < held.size(); ++c) {
        planes[c] = held[c].data();
    }
    if (heldFrames > heldZeros && !write(planes.data(), static_cast<int>(heldFrames - heldZeros))) {
        return false;
    }
    keptFrames += heldFrames;
    heldFrames = heldZeros = 0;
    for (auto& plane : held) {
        plane.clear();
    }
    return true;
}

}  // namespace ostrel
