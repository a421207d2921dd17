#include "sound_compare.h"

#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "sample_format.h"

namespace ostrel {

namespace {

// An open file read in blocks of floats, as the renderer reads it.
class Reader {
public:
    explicit Reader(const std::string& path) : path(path) {
        file = sf_open(path.c_str(), SFM_READ, &info);
    }
    ~Reader() {
        if (file != nullptr) {
            sf_close(file);
        }
    }
    bool ok(std::string& error) const {
        if (file == nullptr) {
            error = "cannot read " + path + ": " + sf_strerror(nullptr);
        }
        return file != nullptr;
    }
    // The next block of interleaved samples; empty at the end.
    const std::vector<float>& next() {
        const sf_count_t frames = 4096;
        samples.resize(static_cast<std::size_t>(frames * info.channels));
        scratch.resize(samples.size());
        const sf_count_t got = SampleReader(info.format, info.channels)
                                   .read(file, samples.data(), scratch.data(), frames);
        samples.resize(static_cast<std::size_t>(std::max<sf_count_t>(got, 0) * info.channels));
        return samples;
    }
    SF_INFO info{};

private:
    std::string path;
    SNDFILE* file = nullptr;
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
    levels.channels = reader.info.channels;
    double sumOfSquares = 0.0;
    long long samples = 0;
    for (const std::vector<float>* block = &reader.next(); !block->empty();
         block = &reader.next()) {
        for (float s : *block) {
            sumOfSquares += static_cast<double>(s) * s;
            levels.peak = std::fmax(levels.peak, std::fabs(static_cast<double>(s)));
        }
        samples += static_cast<long long>(block->size());
    }
    levels.frames = samples / std::max(levels.channels, 1);
    levels.rms = samples > 0 ? std::sqrt(sumOfSquares / static_cast<double>(samples)) : 0.0;
    return levels;
}

std::optional<double> largestDifference(const std::string& a, const std::string& b,
                                        std::string& error) {
    Reader first(a), second(b);
    if (!first.ok(error) || !second.ok(error)) {
        return std::nullopt;
    }
    if (first.info.channels != second.info.channels || first.info.frames != second.info.frames) {
        error = a + " and " + b + " differ in channels or length";
        return std::nullopt;
    }
    double largest = 0.0;
    for (;;) {
        const std::vector<float>& x = first.next();
        const std::vector<float>& y = second.next();
        if (x.size() != y.size()) {
            error = a + " and " + b + " differ in length";
            return std::nullopt;
        }
        if (x.empty()) {
            return largest;
        }
        for (std::size_t i = 0; i < x.size(); ++i) {
            largest = std::fmax(largest, std::fabs(static_cast<double>(x[i]) - y[i]));
        }
    }
}

std::string decibelText(double level) {
    if (level <= 0.0) {
        return "-inf dB";
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f dB", 20.0 * std::log10(level));
    return text;
}

}  // namespace ostrel
