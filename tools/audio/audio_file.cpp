#include "ostrel/audio/audio_file.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace ostrel {

int pcmBits(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8: return 8;
    case SF_FORMAT_PCM_16: return 16;
    case SF_FORMAT_PCM_24: return 24;
    case SF_FORMAT_PCM_32: return 32;
    default: return 0;
    }
}

int bytesPerSample(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW: return 1;
    case SF_FORMAT_PCM_16: return 2;
    case SF_FORMAT_PCM_24: return 3;
    case SF_FORMAT_DOUBLE: return 8;
    default: return 4;
    }
}

namespace {

// The frames a file's header gives. libsndfile shortens a WAV or AIFF file's
// length to what is really there, and notes the header's own figure in its
// log ("data : 7352 (should be 5352)"): that figure is the header's.
sf_count_t headerFrames(SNDFILE* file, const SF_INFO& info) {
    if (info.frames <= 0 || info.frames == SF_COUNT_MAX || info.seekable == 0) {
        return info.frames > 0 && info.seekable != 0 ? info.frames : SF_COUNT_MAX;
    }
    char log[8192] = {};
    sf_command(file, SFC_GET_LOG_INFO, log, sizeof log);
    const int frameBytes = info.channels * bytesPerSample(info.format);
    for (const char* line = log; line != nullptr && *line != '\0';) {
        long long bytes = 0, real = 0;
        char tag[8] = {};
        if (std::sscanf(line, "%7s : %lld (should be %lld)", tag, &bytes, &real) == 3 &&
            (std::strcmp(tag, "data") == 0 || std::strcmp(tag, "SSND") == 0) && frameBytes > 0) {
            const long long header = std::strcmp(tag, "SSND") == 0 ? 8 : 0;
            return std::max<sf_count_t>(info.frames, (bytes - header) / frameBytes);
        }
        line = std::strchr(line, '\n');
        line = line != nullptr ? line + 1 : nullptr;
    }
    return info.frames;
}

// Waits until a FIFO has a writer and something to read, at most `seconds`.
bool awaitWriter(int fd, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(std::max(seconds, 0.0)));
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) > 0 && (p.revents & (POLLIN | POLLHUP)) != 0) {
            return true;
        }
        if (seconds >= 0.0 && std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
    }
}

}  // namespace

// ---- reading --------------------------------------------------------------------------

AudioReader::AudioReader() = default;

AudioReader::~AudioReader() {
    if (file != nullptr) {
        sf_close(file);
    }
}

bool AudioReader::open(const std::string& where, double waitSeconds, std::string& error) {
    path = where;
    int fd = -1;
    if (path == "-") {
        fd = fcntl(0, F_DUPFD_CLOEXEC, 3);
    } else {
        struct stat status;
        if (stat(path.c_str(), &status) != 0) {
            error = "cannot read " + path + ": " + std::strerror(errno);
            return false;
        }
        if (S_ISDIR(status.st_mode)) {
            error = "cannot read " + path + ": it is a folder, not an audio file";
            return false;
        }
        // A FIFO is opened without waiting for its writer, then waited for
        // with a limit.
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd >= 0 && S_ISFIFO(status.st_mode) && !awaitWriter(fd, waitSeconds)) {
            close(fd);
            error = "cannot read " + path + ": it is a FIFO, and nothing was written into it for " +
                    std::to_string(static_cast<long>(waitSeconds)) + " s";
            return false;
        }
        if (fd >= 0) {
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        }
    }
    if (fd < 0) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    file = sf_open_fd(fd, SFM_READ, &sound, SF_TRUE);
    if (file == nullptr) {
        close(fd);
        error = "cannot read " + path + " as audio (libsndfile: " + sf_strerror(nullptr) + ")";
        return false;
    }
    declared = headerFrames(file, sound);
    bits = pcmBits(sound.format);
    return true;
}

sf_count_t AudioReader::read(float* const* planes, sf_count_t frames) {
    const auto channels = static_cast<std::size_t>(sound.channels);
    const std::size_t samples = static_cast<std::size_t>(frames) * channels;
    sf_count_t got;
    if (bits == 0) {
        floats.resize(samples);
        got = sf_readf_float(file, floats.data(), frames);
    } else {
        // libsndfile hands integer PCM over left-justified in 32 bits.
        integers.resize(samples);
        got = sf_readf_int(file, integers.data(), frames);
    }
    if (got <= 0) {
        return sf_error(file) != SF_ERR_NO_ERROR ? -1 : 0;
    }
    const auto n = static_cast<std::size_t>(got);
    for (std::size_t c = 0; c < channels; ++c) {
        float* plane = planes[c];
        if (bits == 0) {
            const float* from = floats.data() + c;
            for (std::size_t i = 0; i < n; ++i) {
                plane[i] = from[i * channels];
            }
        } else {
            const int* from = integers.data() + c;
            for (std::size_t i = 0; i < n; ++i) {
                plane[i] = static_cast<float>(from[i * channels]) * (1.0f / 2147483648.0f);
            }
        }
    }
    return got;
}

std::string AudioReader::error() const {
    return "cannot read " + path + " (libsndfile: " + sf_strerror(file) + ")";
}

// ---- writing --------------------------------------------------------------------------

AudioWriter::AudioWriter() = default;

AudioWriter::~AudioWriter() {
    if (file != nullptr) {
        sf_close(file);
    }
}

bool AudioWriter::open(int fd, const std::string& fileName, const SF_INFO& info, double quality,
                       std::string& error) {
    name = fileName;
    SF_INFO wanted = info;
    file = sf_open_fd(fd, SFM_WRITE, &wanted, SF_FALSE);
    if (file == nullptr) {
        error = "cannot write " + name + " (libsndfile: " + sf_strerror(nullptr) + ")";
        return false;
    }
    if (quality >= 0.0) {
        double level = quality;
        sf_command(file, SFC_SET_VBR_ENCODING_QUALITY, &level, sizeof level);
        double compression = 1.0 - quality;
        sf_command(file, SFC_SET_COMPRESSION_LEVEL, &compression, sizeof compression);
    }
    // RF64 is chosen for a WAV of unknown length; such a file that stays
    // small becomes plain WAV again.
    sf_command(file, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
    channels = info.channels;
    bits = pcmBits(info.format);
    return true;
}

bool AudioWriter::write(const float* const* planes, sf_count_t frames, std::string& error) {
    const auto count = static_cast<std::size_t>(channels);
    const auto n = static_cast<std::size_t>(frames);
    sf_count_t written;
    if (bits == 0) {
        floats.resize(n * count);
        for (std::size_t c = 0; c < count; ++c) {
            const float* plane = planes[c];
            for (std::size_t i = 0; i < n; ++i) {
                floats[i * count + c] = plane[i];
            }
        }
        written = sf_writef_float(file, floats.data(), frames);
    } else {
        integers.resize(n * count);
        const double scale = std::ldexp(1.0, bits - 1);
        const double justify = std::ldexp(1.0, 32 - bits);
        for (std::size_t c = 0; c < count; ++c) {
            const float* plane = planes[c];
            for (std::size_t i = 0; i < n; ++i) {
                const double x = static_cast<double>(plane[i]);
                double step = std::nearbyint(x * scale);
                if (std::isnan(step)) {
                    step = 0.0;
                } else {
                    loudest = std::max(loudest, std::fabs(x));
                }
                if (step < -scale || step > scale - 1.0) {
                    ++clips;
                    step = std::fmin(std::fmax(step, -scale), scale - 1.0);
                }
                integers[i * count + c] = static_cast<int>(step * justify);
            }
        }
        written = sf_writef_int(file, integers.data(), frames);
    }
    if (written != frames) {
        error = "cannot write " + name + ": " + sf_strerror(file);
        return false;
    }
    return true;
}

bool AudioWriter::close(std::string& error) {
    const int result = sf_close(file);
    file = nullptr;
    if (result != 0) {
        error = "cannot write " + name + ": " + sf_error_number(result);
        return false;
    }
    return true;
}

}  // namespace ostrel
