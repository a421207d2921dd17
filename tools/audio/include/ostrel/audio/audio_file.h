// Audio files through libsndfile, read once from front to back and written
// from front to back, as planes of 32-bit floats (one array per channel):
// what the tools hand a plug-in, and take back.
//
// Exact where that is possible: integer PCM is read as integers and scaled
// by a power of two, and written by rounding to the file's own width, so a
// 16- or 24-bit file that goes through unchanged comes back bit for bit.
// (libsndfile's own conversion reads 16-bit samples as s/32768 but writes
// floats back as x*32767.) Samples an integer encoding cannot hold are
// clipped, and counted.
#pragma once

#include <sndfile.h>

#include <memory>
#include <string>
#include <vector>

namespace ostrel {

// The width of an integer PCM encoding, or 0 for floats and everything else.
int pcmBits(int format);
// Bytes a sample of an encoding takes in a file (4 where it varies).
int bytesPerSample(int format);

class AudioReader {
public:
    AudioReader();
    ~AudioReader();
    AudioReader(const AudioReader&) = delete;
    AudioReader& operator=(const AudioReader&) = delete;

    // Opens `path` once ("-": standard input), a regular file, a FIFO or a
    // pipe alike. A FIFO nobody writes to yet is waited for, at most
    // `waitSeconds` (negative: without a limit).
    bool open(const std::string& path, double waitSeconds, std::string& error);
    const SF_INFO& info() const { return sound; }
    // The frames the header gives, also when the file is shorter than that;
    // SF_COUNT_MAX when it gives none (a pipe, a stream).
    sf_count_t declaredFrames() const { return declared; }

    // Reads up to `frames` frames into one plane per channel. Answers the
    // frames read, 0 at the end, -1 on an error (error() says which).
    sf_count_t read(float* const* planes, sf_count_t frames);
    std::string error() const;

private:
    std::string path;
    SNDFILE* file = nullptr;
    SF_INFO sound{};
    sf_count_t declared = SF_COUNT_MAX;
    int bits = 0;
    std::vector<float> floats;
    std::vector<int> integers;
};

class AudioWriter {
public:
    AudioWriter();
    ~AudioWriter();
    AudioWriter(const AudioWriter&) = delete;
    AudioWriter& operator=(const AudioWriter&) = delete;

    // Writes into `fd` (which stays the caller's to close) the type and
    // encoding `info` names;
    // `name` is the file's name in messages. `quality`, from 0 to 1, sets
    // a lossy encoding's quality where it is not negative.
    bool open(int fd, const std::string& name, const SF_INFO& info, double quality,
              std::string& error);
    // Writes `frames` frames from one plane per channel.
    bool write(const float* const* planes, sf_count_t frames, std::string& error);
    // Finishes the file (its header, for types that need one).
    bool close(std::string& error);

    // For integer encodings: samples beyond full scale (clipped), and the
    // largest magnitude met, in full-scale units.
    long long clipped() const { return clips; }
    double peak() const { return loudest; }

private:
    std::string name;
    SNDFILE* file = nullptr;
    int channels = 0;
    int bits = 0;
    long long clips = 0;
    double loudest = 0.0;
    std::vector<float> floats;
    std::vector<int> integers;
};

}  // namespace ostrel
