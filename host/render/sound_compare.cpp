/*
 * Reads audio files in blocks through the same SampleReader path the renderer uses, so integer PCM
 * arrives exactly scaled. measureSound gathers RMS and peak over finite samples. compareSounds
 * walks two files in step over their shared channels: it keeps the largest absolute difference,
 * counts non-finite pairs, and lists mismatched rate, channel count and length as text.
 * decibelText turns a linear level into dBFS text.
 */
#include "ostrel/render/sound_compare.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "sample_format.h"
#include "sound_file.h"

namespace ostrel {

namespace {

// An open file read in blocks of floats, as the renderer reads it.
class Reader {
public:
    explicit Reader(const std::string& path) : path(path) {
        file.handle = sf_open(path.c_str(), SFM_READ, &file.info);
    }
    bool ok(std::string& error) const {
        if (file.handle == nullptr) {
            // No handle exists to ask, so sf_strerror(nullptr) reports the error of the open that
            // failed.
            error = "cannot read " + path + " as audio (libsndfile: " + sf_strerror(nullptr) + ")";
        }
        return file.handle != nullptr;
    }
    const SF_INFO& info() const { return file.info; }
    // The next block of interleaved samples; empty at the end.
    const std::vector<float>& next() {
        // Each call reads up to 4096 frames and shrinks the vector to what arrived. A short last
        // block comes back shorter, and the end, including a negative count clamped by max, comes
        // back empty. The same vector is refilled by the next call.
        const sf_count_t frames = 4096;
        samples.resize(static_cast<std::size_t>(frames * file.info.channels));
        scratch.resize(samples.size());
        const sf_count_t got = SampleReader(file.info.format, file.info.channels)
                                   .read(file.handle, samples.data(), scratch.data(), frames);
        samples.resize(static_cast<std::size_t>(std::max<sf_count_t>(got, 0) * file.info.channels));
        return samples;
    }

private:
    std::string path;
    SoundFile file;
    std::vector<float> samples;
    std::vector<std::int32_t> scratch;
};

}  // namespace

std::optional<SoundLevels> measureSound(const std::string& path, std::string& error) {
    Reader reader(path);
    if (!reader.ok(error)) {
        return std::nullopt;
    }
    SoundLevels levels;
    levels.channels = reader.info().channels;
    levels.rate = reader.info().samplerate;
    double sumOfSquares = 0.0;
    long long samples = 0, finite = 0;
    for (const std::vector<float>* block = &reader.next(); !block->empty();
         block = &reader.next()) {
        for (float s : *block) {
            // NaN and infinities are counted apart and kept out of the sum and peak, so one bad
            // sample cannot make rms infinite. They still count toward samples, so frames reflects
            // the whole file.
            if (!std::isfinite(s)) {
                ++levels.nonFinite;
                continue;
            }
            sumOfSquares += static_cast<double>(s) * s;
            levels.peak = std::fmax(levels.peak, std::fabs(static_cast<double>(s)));
            ++finite;
        }
        samples += static_cast<long long>(block->size());
    }
    // max guards against a zero channel count. rms divides only by finite samples: 0.5 and -0.5
    // give sqrt(0.5 / 2) = 0.5.
    levels.frames = samples / std::max(levels.channels, 1);
    levels.rms = finite > 0 ? std::sqrt(sumOfSquares / static_cast<double>(finite)) : 0.0;
    return levels;
}

std::optional<SoundDifference> compareSounds(const std::string& a, const std::string& b,
                                             std::string& error) {
    Reader first(a), second(b);
    // Short-circuit: if the first file fails, error names it and the second is not checked.
    if (!first.ok(error) || !second.ok(error)) {
        return std::nullopt;
    }
    SoundDifference difference;
    // A mismatch is recorded as text such as "sample rate 44100 and 48000"; equal values add
    // nothing.
    auto declare = [&](const char* what, long long x, long long y) {
        if (x != y) {
            difference.declared.push_back(std::string(what) + " " + std::to_string(x) + " and " +
                                          std::to_string(y));
        }
    };
    declare("sample rate", first.info().samplerate, second.info().samplerate);
    declare("channels", first.info().channels, second.info().channels);
    // Only channels both files have are compared, while ca and cb still stride each file's own
    // interleaving.
    const int channels = std::min(first.info().channels, second.info().channels);
    const auto ca = static_cast<std::size_t>(first.info().channels);
    const auto cb = static_cast<std::size_t>(second.info().channels);
    std::vector<float> x, y;     // the current block of each file
    std::size_t xi = 0, yi = 0;  // the next frame in each
    long long framesA = 0, framesB = 0;
    bool moreA = true, moreB = true;
    for (;;) {
        // A file's block is refilled only once all its frames are used, so the two files may sit
        // at different offsets within their blocks.
        if (moreA && xi * ca >= x.size()) {
            x = first.next();
            xi = 0;
            moreA = !x.empty();
            framesA += static_cast<long long>(x.size() / ca);
        }
        if (moreB && yi * cb >= y.size()) {
            y = second.next();
            yi = 0;
            moreB = !y.empty();
            framesB += static_cast<long long>(y.size() / cb);
        }
        // Comparison stops as soon as either file ends; the loops below count what the other file
        // still holds.
        if (!moreA || !moreB) {
            break;
        }
        // Compares as many frames as both blocks still hold: with 4096 left in one and 100 in the
        // other, 100 are compared and the shorter side is refilled.
        const std::size_t frames = std::min(x.size() / ca - xi, y.size() / cb - yi);
        for (std::size_t f = 0; f < frames; ++f) {
            for (int c = 0; c < channels; ++c) {
                const float p = x[(xi + f) * ca + static_cast<std::size_t>(c)];
                const float q = y[(yi + f) * cb + static_cast<std::size_t>(c)];
                if (!std::isfinite(p) || !std::isfinite(q)) {
                    ++difference.nonFinite;
                } else {
                    difference.largest =
                        std::fmax(difference.largest, std::fabs(static_cast<double>(p) - q));
                }
            }
        }
        xi += frames;
        yi += frames;
    }
    // The longer file's remaining frames count toward its length.
    while (moreA) {
        const std::size_t rest = first.next().size();
        moreA = rest > 0;
        framesA += static_cast<long long>(rest / ca);
    }
    while (moreB) {
        const std::size_t rest = second.next().size();
        moreB = rest > 0;
        framesB += static_cast<long long>(rest / cb);
    }
    // Both totals are complete here, so a length mismatch reports both full lengths.
    declare("length in frames", framesA, framesB);
    return difference;
}

std::string decibelText(double level) {
    // log10 of zero or less is -inf or NaN, so silence is spelled out; 0.5 gives 20 * log10(0.5) =
    // -6.0 dB.
    if (level <= 0.0) {
        return "-inf dB";
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f dB", 20.0 * std::log10(level));
    return text;
}

}  // namespace ostrel
