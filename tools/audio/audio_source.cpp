/*
 * Reads an audio file as float planes, optionally through a channel map and a resampler, so
 * callers see the channel count and rate they asked for. open() opens the reader and takes its
 * SF_INFO as the shape. arrange() must follow: it turns the remix into a gain matrix, sizes the
 * chunk buffers, opens the resampler and rewrites the shape to match. read() then sends file
 * frames straight through readMixed, or, with a resampler, through readResampled, which pulls
 * chunks via readMixed and uses the file frames counted in fileRead to stop output at the input's
 * length at the new rate.
 */
#include "ostrel/audio/audio_source.h"

#include <algorithm>

namespace ostrel {

namespace {

constexpr sf_count_t kChunk = 4096;  // file frames read at a time when mapping or resampling

}  // namespace

bool AudioSource::open(const std::string& path, double waitSeconds, const SourceOptions& options,
                       std::string& error) {
    SF_INFO raw{};
    // Headerless input is described here: rate, channels and sample encoding come from the
    // options, and the byte order is fixed little-endian.
    if (options.raw) {
        raw.samplerate = options.raw->rate;
        raw.channels = options.raw->channels;
        raw.format = SF_FORMAT_RAW | options.raw->subformat | SF_ENDIAN_LITTLE;
    }
    // The name is kept for arrange(), whose remix errors name the file.
    name = path;
    if (!reader.open(path, waitSeconds, options.raw ? &raw : nullptr, error)) {
        return false;
    }
    shape = reader.info();
    return true;
}

bool AudioSource::arrange(const SourceOptions& options, std::string& error) {
    const int channels = reader.info().channels;
    // gains gets one row per output channel and one column per file channel; with no remix it
    // stays empty and channels pass through unmapped.
    if (!options.remix.empty() && !options.remix.resolve(channels, name, gains, error)) {
        return false;
    }
    shape.channels = gains.empty() ? channels : static_cast<int>(gains.size());
    const bool resampling = options.rate > 0 && options.rate != reader.info().samplerate;
    // Mapping and resampling both read the file into these kChunk-frame planes first; the vectors
    // are never resized afterward, so the raw pointers in filePlanes stay valid.
    if (!gains.empty() || resampling) {
        fileBuffers.assign(static_cast<std::size_t>(channels),
                           std::vector<float>(static_cast<std::size_t>(kChunk)));
        for (auto& buffer : fileBuffers) {
            filePlanes.push_back(buffer.data());
        }
    }
    if (resampling) {
        resampler.emplace();
        // The resampler works on the mapped channels, so it is sized by shape.channels, not by the
        // file's channel count.
        if (!resampler->open(reader.info().samplerate, options.rate, shape.channels, error)) {
            return false;
        }
        shape.samplerate = options.rate;
        // With a map, mapped audio lands here before resampling; pending holds one moving read
        // position per resampler channel.
        mixedBuffers.assign(static_cast<std::size_t>(shape.channels),
                            std::vector<float>(static_cast<std::size_t>(kChunk)));
        for (auto& buffer : mixedBuffers) {
            mixedPlanes.push_back(buffer.data());
        }
        pending.resize(mixedBuffers.size());
    }
    return true;
}

sf_count_t AudioSource::declaredFrames() const {
    const sf_count_t declared = reader.declaredFrames();
    // An unknown length stays unknown; a known one is converted by the resampler's lengthFor into
    // the frame count at the new rate.
    if (declared == SF_COUNT_MAX || !resampler) {
        return declared;
    }
    return static_cast<sf_count_t>(resampler->lengthFor(static_cast<std::size_t>(declared)));
}

sf_count_t AudioSource::read(float* const* planes, sf_count_t frames) {
    if (resampler) {
        return readResampled(planes, frames);
    }
    // A map reads through filePlanes, which hold only kChunk frames, so each call is capped there;
    // unmapped reads go straight into the caller's planes at any size.
    return readMixed(planes, gains.empty() ? frames : std::min(frames, kChunk));
}

// Up to `frames` file frames (at most a chunk with a map), through the map
// if there is one.
sf_count_t AudioSource::readMixed(float* const* planes, sf_count_t frames) {
    if (gains.empty()) {
        const sf_count_t got = reader.read(planes, frames);
        // fileRead counts file frames consumed, not mapped or resampled ones; readResampled uses
        // it to bound the output length. A negative error return is not added.
        fileRead += std::max<sf_count_t>(got, 0);
        return got;
    }
    const sf_count_t got = reader.read(filePlanes.data(), frames);
    if (got <= 0) {
        return got;
    }
    fileRead += got;
    const auto n = static_cast<std::size_t>(got);
    // Each output channel is a weighted sum of file channels: with gains[0] = {0.5, 0.5}, out[i] =
    // 0.5*L[i] + 0.5*R[i].
    for (std::size_t k = 0; k < gains.size(); ++k) {
        float* out = planes[k];
        std::fill(out, out + n, 0.0f);
        for (std::size_t c = 0; c < gains[k].size(); ++c) {
            const float gain = gains[k][c];
            if (gain == 0.0f) {
                continue;  // a channel this one does not take
            }
            const float* in = filePlanes[c];
            for (std::size_t i = 0; i < n; ++i) {
                out[i] += gain * in[i];
            }
        }
    }
    return got;
}

// `frames` frames at the new rate, fewer only at the end. The whole output
// is exactly as long as the input at the new rate: what the resampler
// gives beyond that is dropped, and what it gives less is silence.
sf_count_t AudioSource::readResampled(float* const* planes, sf_count_t frames) {
    const std::size_t wanted = static_cast<std::size_t>(frames);
    std::size_t filled = 0;
    // out holds per-channel write positions into the caller's planes, advanced by each batch the
    // resampler produces.
    out.assign(planes, planes + shape.channels);
    while (filled < wanted) {
        // A new chunk is read only once the previous one is fully consumed; a zero-frame read
        // marks the end, after which the resampler is flushed with null input.
        if (pendingFrames == 0 && !ended) {
            float* const* into = gains.empty() ? filePlanes.data() : mixedPlanes.data();
            const sf_count_t got = readMixed(into, kChunk);
            // A read error returns -1 at once, whatever frames this call had already filled.
            if (got < 0) {
                return -1;
            }
            ended = got == 0;
            pendingFrames = static_cast<std::size_t>(got);
            for (std::size_t c = 0; c < pending.size(); ++c) {
                pending[c] = into[c];
            }
        }
        const std::size_t length = resampler->lengthFor(static_cast<std::size_t>(fileRead));
        // After the end, output is capped at length - made, so resampler tail beyond the input's
        // length at the new rate is dropped; before the end, room is just what the caller still
        // wants.
        const std::size_t room =
            ended ? std::min(wanted - filled,
                             length - std::min(length, static_cast<std::size_t>(made)))
                  : wanted - filled;
        std::size_t used = 0;
        const std::size_t got = room == 0
                                    ? 0
                                    : resampler->process(ended ? nullptr : pending.data(),
                                                         pendingFrames, used, out.data(), room);
        for (std::size_t c = 0; c < pending.size(); ++c) {
            pending[c] += used;
            out[c] += got;
        }
        pendingFrames -= used;
        filled += got;
        made += static_cast<sf_count_t>(got);
        // If lengthFor gives 48000 and made is 47900 when the flushed resampler yields nothing,
        // 100 frames of zeros complete the output; this call returns fewer frames than asked, and
        // later calls return 0.
        if (ended && got == 0) {
            // The resampler is empty: silence up to the input's length.
            const std::size_t missing = std::min(
                wanted - filled, length - std::min(length, static_cast<std::size_t>(made)));
            for (float* plane : out) {
                std::fill(plane, plane + missing, 0.0f);
            }
            filled += missing;
            made += static_cast<sf_count_t>(missing);
            break;
        }
    }
    return static_cast<sf_count_t>(filled);
}

}  // namespace ostrel
