// The audio a plug-in is given: a file read from front to back (raw
// samples described by the caller, or any file libsndfile reads), its
// channels mapped (ChannelMix), and its rate changed (Resampler), in that
// order. Without a map and a new rate the file's own samples pass through
// untouched.
#pragma once

#include <sndfile.h>

#include <optional>
#include <string>
#include <vector>

#include "ostrel/audio/audio_file.h"
#include "ostrel/audio/channel_mix.h"
#include "ostrel/audio/resampler.h"

namespace ostrel {

// A file of samples without a header: what its bytes hold.
struct RawAudio {
    int rate = 0;
    int channels = 0;
    int subformat = 0;  // SF_FORMAT_PCM_16, SF_FORMAT_FLOAT, ...; little-endian
};

struct SourceOptions {
    std::optional<RawAudio> raw;  // none: the file says what it holds
    ChannelMix remix;             // empty: the file's channels as they are
    int rate = 0;                 // 0: the file's rate
};

class AudioSource {
public:
    // Opens the file as AudioReader::open does.
    bool open(const std::string& path, double waitSeconds, const SourceOptions& options,
              std::string& error);
    // The map and the rate for this file; false, with `error`, when the map
    // names a channel the file lacks (a mistake in what was asked).
    bool arrange(const SourceOptions& options, std::string& error);

    // What the plug-in is given: channels, rate, and the file's encoding.
    const SF_INFO& info() const { return shape; }
    // Frames the plug-in will be given, as far as the header says;
    // SF_COUNT_MAX when it does not.
    sf_count_t declaredFrames() const;
    // The file itself, and the frames read from it so far.
    const AudioReader& file() const { return reader; }
    sf_count_t fileFramesRead() const { return fileRead; }

    // As AudioReader::read, in the plug-in's channels and rate.
    sf_count_t read(float* const* planes, sf_count_t frames);
    std::string error() const { return reader.error(); }

private:
    sf_count_t readMixed(float* const* planes, sf_count_t frames);
    sf_count_t readResampled(float* const* planes, sf_count_t frames);

    std::string name;
    AudioReader reader;
    SF_INFO shape{};
    sf_count_t fileRead = 0;
    // The map: one row of gains per channel given, one column per file channel.
    std::vector<std::vector<float>> gains;
    std::vector<std::vector<float>> fileBuffers;
    std::vector<float*> filePlanes;
    // The rate: mapped audio waiting to be resampled.
    std::optional<Resampler> resampler;
    std::vector<std::vector<float>> mixedBuffers;
    std::vector<float*> mixedPlanes;
    std::vector<float*> out;  // where the next resampled frames go
    std::vector<const float*> pending;
    std::size_t pendingFrames = 0;
    bool ended = false;
    sf_count_t made = 0;
};

}  // namespace ostrel
