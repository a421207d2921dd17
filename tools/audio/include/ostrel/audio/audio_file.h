// Audio files through libsndfile, read once from front to back and written
// from front to back, as planes of 32-bit floats (one array per channel):
// what the tools hand a plug-in, and take back.
//
// Exact where that is possible (sample_codec.h): a 16- or 24-bit file that
// goes through unchanged comes back bit for bit. Samples an integer
// encoding cannot hold are clipped, and counted.
//
// PCM and float samples in the plain container types (WAV, AIFF, CAF, AU,
// Wave64, RF64, raw) move as raw bytes, converted by the tools' own code in
// one pass; everything else goes through libsndfile's own conversion. WAV
// is written with a header of the tools' own (libsndfile writes none into
// a pipe), written again at the end where the output can seek; FLAC into a
// pipe is written through libFLAC.
#pragma once

#include <sndfile.h>

#include <memory>
#include <string>
#include <vector>

#include "ostrel/audio/sample_codec.h"

namespace ostrel {

class FlacStream;
class StreamRelay;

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
    // `waitSeconds` (negative: without a limit). `raw` describes a file of
    // samples without a header; null: the file says what it holds.
    bool open(const std::string& path, double waitSeconds, const SF_INFO* raw, std::string& error);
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
    std::unique_ptr<StreamRelay> relay;  // a stream, passed on to libsndfile
    bool raw = false;
    SampleLayout layout;
    std::vector<unsigned char> bytes;
    std::vector<float> floats;
    std::vector<int> integers;
};

struct WriteOptions {
    double quality = -1.0;  // 0 to 1 for a lossy encoding; negative: the codec's default
    bool stream = false;    // into a pipe or a device, front to back, no going back
    // The frames a stream will hold, for a header that must say so before
    // they come; SF_COUNT_MAX if unknown.
    sf_count_t frames = SF_COUNT_MAX;
};

class AudioWriter {
public:
    AudioWriter();
    ~AudioWriter();
    AudioWriter(const AudioWriter&) = delete;
    AudioWriter& operator=(const AudioWriter&) = delete;

    // Whether a file of `format` whose length is not known up front becomes
    // RF64 by itself, should it outgrow WAV (PCM and float WAV).
    static bool growsIntoRf64(int format);

    // Writes into `fd` (which stays the caller's to close) the type and
    // encoding `info` names; `name` is the file's name in messages.
    bool open(int fd, const std::string& name, const SF_INFO& info, const WriteOptions& options,
              std::string& error);
    // Writes `frames` frames from one plane per channel.
    bool write(const float* const* planes, sf_count_t frames, std::string& error);
    // For types written as raw bytes (raw()), the same in two steps, which
    // may run on different threads (one call of each at a time): the bytes
    // of `frames` frames, then those bytes written.
    bool raw() const { return rawBytes; }
    void encode(const float* const* planes, sf_count_t frames, std::vector<unsigned char>& bytes);
    bool writeBytes(const unsigned char* data, std::size_t size, std::string& error);
    // Finishes the file (its header, for types that need one).
    bool close(std::string& error);

    // For integer encodings: samples beyond full scale (clipped), and the
    // largest magnitude met, in full-scale units.
    const ClipCount& clips() const { return clipped; }
    bool integer() const { return bits > 0; }

private:
    bool writeAll(const unsigned char* data, std::size_t size, std::string& error);
    // Whether a write went without `failure` (an error number); else its
    // error, "interrupted" where the tool was told to stop.
    bool wrote(int failure, std::string& error) const;
    bool libraryFailed(std::string& error) const;

    std::string name;
    SNDFILE* file = nullptr;
    std::unique_ptr<FlacStream> flac;    // FLAC into a pipe, which libsndfile does not write
    std::unique_ptr<StreamRelay> relay;  // what libsndfile writes into a pipe, passed on
    // WAV through a header of the tools' own: its format, and whether it is
    // written again at the end, with room for RF64's sizes.
    SF_INFO wav{};
    bool wavRewrite = false;
    bool wavRoom = false;
    std::uint64_t dataBytes = 0;  // the samples' bytes written so far
    int fd = -1;
    int channels = 0;
    int bits = 0;
    bool rawBytes = false;  // through sf_write_raw, or straight into fd for a stream
    SampleLayout layout;
    ClipCount clipped;
    std::vector<unsigned char> bytes;
    std::vector<float> floats;
    std::vector<std::int32_t> integers;
};

}  // namespace ostrel
