/*
 * Measures one sound file's levels, or compares two sound files sample by sample. Measured reads a
 * file in blocks of 4096 frames, one buffer per channel, and each call to next() adds that block
 * to the running peak, frame count, non-finite count and sum of squares. finished() turns those
 * totals into the RMS. measureSound reads one file to its end. compareSounds reads two files in
 * step, over the frames and channels both hold, then reads the longer file to its end so that its
 * levels and length cover the whole file.
 */
#include "ostrel/audio/sound_compare.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "ostrel/audio/audio_file.h"

namespace ostrel {

namespace {

// A file read in blocks of planes, with its levels gathered on the way.
class Measured {
public:
    // Frames asked for per read; compareSounds ends its paired loop at the first block shorter
    // than this.
    static constexpr sf_count_t kBlock = 4096;

    bool open(const std::string& path, std::string& error) {
        if (!reader.open(path, -1.0, nullptr, error)) {
            return false;
        }
        channels = reader.info().channels;
        levels.channels = channels;
        levels.rate = reader.info().samplerate;
        // storage owns one block-sized buffer per channel, and planes keeps a pointer to each, in
        // the form reader.read fills: one pointer per channel.
        storage.assign(static_cast<std::size_t>(channels), std::vector<float>(kBlock));
        for (auto& plane : storage) {
            planes.push_back(plane.data());
        }
        return true;
    }
    const SF_INFO& info() const { return reader.info(); }

    // The next block's frames; 0 at the end, -1 on an error.
    sf_count_t next(std::string& error) {
        const sf_count_t got = reader.read(planes.data(), kBlock);
        if (got < 0) {
            error = reader.error();
            return -1;
        }
        // Non-finite samples are only counted, and are kept out of the sum, the peak and `finite`,
        // so that one NaN cannot spoil the RMS.
        for (const float* plane : planes) {
            for (sf_count_t i = 0; i < got; ++i) {
                const float s = plane[i];
                if (!std::isfinite(s)) {
                    ++levels.nonFinite;
                    continue;
                }
                sumOfSquares += static_cast<double>(s) * s;
                levels.peak = std::fmax(levels.peak, std::fabs(static_cast<double>(s)));
                ++finite;
            }
        }
        // Counts frames, not samples: a full stereo block adds 4096 here and, when every sample is
        // finite, 8192 to `finite`.
        levels.frames += got;
        return got;
    }
    // Reads from the last block only; `i` must be below what the last next() returned.
    float sample(int channel, sf_count_t i) const {
        return planes[static_cast<std::size_t>(channel)][i];
    }
    SoundLevels finished() {
        // RMS over every finite sample of every channel. For example, the samples 0.5 and -0.5
        // give sqrt(0.5 / 2) = 0.5. With no finite sample the result is 0, not a division by zero.
        levels.rms = finite > 0 ? std::sqrt(sumOfSquares / static_cast<double>(finite)) : 0.0;
        return levels;
    }

    int channels = 0;

private:
    AudioReader reader;
    std::vector<std::vector<float>> storage;
    std::vector<float*> planes;
    SoundLevels levels;
    double sumOfSquares = 0.0;
    long long finite = 0;
};

}  // namespace

std::optional<SoundLevels> measureSound(const std::string& path, std::string& error) {
    Measured file;
    if (!file.open(path, error)) {
        return std::nullopt;
    }
    // next() gives 0 at the end, which ends the loop, and -1 on a read error, which returns with
    // `error` already set.
    for (sf_count_t got; (got = file.next(error)) != 0;) {
        if (got < 0) {
            return std::nullopt;
        }
    }
    return file.finished();
}

std::optional<SoundDifference> compareSounds(const std::string& a, const std::string& b,
                                             std::string& error) {
    Measured x, y;
    // The files open in order, so when `a` fails, `b` is never opened and `error` describes `a`.
    if (!x.open(a, error) || !y.open(b, error)) {
        return std::nullopt;
    }
    SoundDifference difference;
    // Adds a line such as "channels 2 and 1" for each declared property that differs; equal values
    // add nothing.
    auto declare = [&](const char* what, long long p, long long q) {
        if (p != q) {
            difference.declared.push_back(std::string(what) + " " + std::to_string(p) + " and " +
                                          std::to_string(q));
        }
    };
    declare("sample rate", x.info().samplerate, y.info().samplerate);
    declare("channels", x.channels, y.channels);
    // Only the channels both files have are compared; any extra channels still count toward that
    // file's levels.
    const int channels = std::min(x.channels, y.channels);
    // Blocks of the same size from both, until either ends; then the rest
    // of the longer one counts toward its length and levels.
    sf_count_t gotX = 0, gotY = 0;
    for (;;) {
        gotX = x.next(error);
        gotY = y.next(error);
        if (gotX < 0 || gotY < 0) {
            return std::nullopt;
        }
        // Only the frames both blocks hold are compared. With blocks of 4096 and 1000 frames, 1000
        // are compared, and the other 3096 still went into x's levels inside next().
        const sf_count_t both = std::min(gotX, gotY);
        for (int c = 0; c < channels; ++c) {
            for (sf_count_t i = 0; i < both; ++i) {
                const float p = x.sample(c, i), q = y.sample(c, i);
                // A pair with either side non-finite is counted instead of subtracted, so
                // `largest` stays finite.
                if (!std::isfinite(p) || !std::isfinite(q)) {
                    ++difference.nonFinite;
                } else {
                    difference.largest =
                        std::fmax(difference.largest, std::fabs(static_cast<double>(p) - q));
                }
            }
        }
        // A short block means that file has ended. When the length is an exact multiple of 4096,
        // the following read gives 0, which is also short.
        if (gotX < Measured::kBlock || gotY < Measured::kBlock) {
            break;
        }
    }
    // The file that ended gives 0 at once. The longer file reads on to its end, so its frames,
    // peak and RMS cover all of it, although those frames are never compared.
    for (Measured* rest : {&x, &y}) {
        for (sf_count_t got = 1; got > 0;) {
            got = rest->next(error);
            if (got < 0) {
                return std::nullopt;
            }
        }
    }
    difference.first = x.finished();
    difference.second = y.finished();
    // The lengths are compared only here, after both files have been read through.
    declare("length in frames", difference.first.frames, difference.second.frames);
    return difference;
}

std::string decibelText(double level) {
    // A level of 0 or below has no logarithm, so it reads as -inf.
    if (level <= 0.0) {
        return "-inf dB";
    }
    char text[32];
    // An amplitude in decibels: a level of 1.0 gives "0.0 dB" and 0.5 gives "-6.0 dB".
    std::snprintf(text, sizeof text, "%.1f dB", 20.0 * std::log10(level));
    return text;
}

}  // namespace ostrel
