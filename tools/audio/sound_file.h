// An open sound file and what libsndfile says of it, closed when it goes.
#pragma once

#include <sndfile.h>

namespace ostrel {

struct SoundFile {
    SNDFILE* handle = nullptr;
    SF_INFO info{};

    SoundFile() = default;
    SoundFile(const SoundFile&) = delete;
    SoundFile& operator=(const SoundFile&) = delete;
    ~SoundFile() { close(); }
    // Answers sf_close's error code (0 when all was written).
    int close() {
        const int result = handle != nullptr ? sf_close(handle) : 0;
        handle = nullptr;
        return result;
    }
};

}  // namespace ostrel
