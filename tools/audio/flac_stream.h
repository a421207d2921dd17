// FLAC written front to back into a descriptor that cannot seek (a pipe),
// through libFLAC's stream encoder: libsndfile writes FLAC only where it
// can go back. The stream's header gives the length when it is known up
// front, and no checksum (it would come only at the end), as a FLAC stream
// in a pipe may.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <string>

namespace ostrel {

class FlacStream {
public:
    FlacStream() = default;
    ~FlacStream();
    FlacStream(const FlacStream&) = delete;
    FlacStream& operator=(const FlacStream&) = delete;

    // `bits` is 8, 16 or 24; `frames` SF_COUNT_MAX if unknown.
    bool open(int fd, const std::string& name, int rate, int channels, int bits, sf_count_t frames,
              std::string& error);
    // Interleaved integers, right-justified in `bits` bits.
    bool write(const std::int32_t* samples, sf_count_t frames, std::string& error);
    bool finish(std::string& error);

private:
    // Where the encoder's bytes go, and the errno of a write that failed.
    struct Sink {
        int fd = -1;
        int error = 0;
    };

    bool failed(std::string& error) const;

    void* encoder = nullptr;  // libFLAC's
    Sink sink;
    std::string name;
};

}  // namespace ostrel
