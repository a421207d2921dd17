#include "ostrel/audio/audio_file.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "flac_stream.h"
#include "ostrel/host/sandbox.h"
#include "ostrel/tool/stream_io.h"
#include "sound_library.h"

namespace ostrel {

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

// The width of an integer PCM encoding, or 0 for floats and everything else.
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

// How a format's samples lie in the file, where the tools read and write
// them as raw bytes: PCM and floats in the plain container types.
bool rawLayout(int format, bool swap, int channels, SampleLayout& layout) {
    switch (format & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX:
    case SF_FORMAT_RF64:
    case SF_FORMAT_W64:
    case SF_FORMAT_AIFF:
    case SF_FORMAT_CAF:
    case SF_FORMAT_AU:
    case SF_FORMAT_RAW: break;
    default: return false;
    }
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8: layout.sample = Sample::s8; break;
    case SF_FORMAT_PCM_U8: layout.sample = Sample::u8; break;
    case SF_FORMAT_PCM_16: layout.sample = Sample::s16; break;
    case SF_FORMAT_PCM_24: layout.sample = Sample::s24; break;
    case SF_FORMAT_PCM_32: layout.sample = Sample::s32; break;
    case SF_FORMAT_FLOAT: layout.sample = Sample::f32; break;
    case SF_FORMAT_DOUBLE: layout.sample = Sample::f64; break;
    default: return false;
    }
    layout.swap = swap;
    layout.channels = channels;
    return true;
}

// The frames a file's header gives. libsndfile shortens a WAV or AIFF file's
// length to what is really there, and notes the header's own figure in its
// log ("data : 7352 (should be 5352)"): that figure is the header's.
sf_count_t headerFrames(SNDFILE* file, const SF_INFO& info) {
    if (info.frames <= 0 || info.frames == SF_COUNT_MAX || info.seekable == 0) {
        return info.frames > 0 && info.seekable != 0 ? info.frames : SF_COUNT_MAX;
    }
    char log[8192] = {};
    soundLibrary().command(file, SFC_GET_LOG_INFO, log, sizeof log);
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

// Waits until a FIFO has a writer and something to read, at most `seconds`
// (none: no limit), and no longer than the tool is to run.
bool awaitWriter(int fd, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(std::max(seconds, 0.0)));
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) > 0 && (p.revents & (POLLIN | POLLHUP)) != 0) {
            return true;
        }
        if (sandboxesInterrupted() ||
            (seconds >= 0.0 && std::chrono::steady_clock::now() >= deadline)) {
            return false;
        }
    }
}

void put16(unsigned char* p, std::uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

void put32(unsigned char* p, std::uint32_t v) {
    put16(p, v);
    put16(p + 2, v >> 16);
}

// A chunk's four-letter tag, without its NUL.
void putTag(unsigned char* p, const char (&tag)[5]) { std::copy_n(tag, 4, p); }

void put64(unsigned char* p, std::uint64_t v) {
    put32(p, static_cast<std::uint32_t>(v));
    put32(p + 4, static_cast<std::uint32_t>(v >> 32));
}

// The data size a WAV header says when it cannot say the real one (a pipe,
// or more than 32 bits hold): the mark sox writes in that case and reads
// as "to the end of the stream", where other sizes make it warn.
constexpr std::uint32_t kUnsaidWavSize = 0x7FFFF000;

// A WAV header of the tools' own, for `frames` frames (SF_COUNT_MAX: not
// known). Floats carry an 18-byte
// format chunk and a fact chunk, as the format asks of anything but
// integer PCM (libsndfile writes 16 bytes, which sox warns about).
//
// With `room`, a JUNK chunk keeps the place of the ds64 chunk of RF64: a
// file whose length was not known when it began is written again as RF64
// at its end if it outgrew what WAV's 32-bit sizes can say.
std::vector<unsigned char> wavHeader(const SF_INFO& info, sf_count_t frames, bool room) {
    const int sub = info.format & SF_FORMAT_SUBMASK;
    const bool floats = sub == SF_FORMAT_FLOAT || sub == SF_FORMAT_DOUBLE;
    const std::uint32_t width = static_cast<std::uint32_t>(bytesPerSample(info.format));
    const auto channels = static_cast<std::uint32_t>(info.channels);
    const std::uint32_t formatSize = floats ? 18 : 16;
    const std::uint32_t roomSize = room ? 8 + 28 : 0;
    std::vector<unsigned char> h(12 + roomSize + 8 + formatSize + (floats ? 12 : 0) + 8);
    const double data = static_cast<double>(frames) * channels * width;
    const bool unknown = frames == SF_COUNT_MAX;
    const bool rf64 = room && !unknown && data + static_cast<double>(h.size()) > 0xFFFFFFFE;
    const bool capped = unknown || data > 0xFFFFFF00;
    const std::uint32_t dataSize = capped ? kUnsaidWavSize : static_cast<std::uint32_t>(data);
    unsigned char* p = h.data();
    putTag(p, rf64 ? "RF64" : "RIFF");
    put32(p + 4, rf64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(h.size() - 8) + dataSize);
    putTag(p + 8, "WAVE");
    p += 12;
    if (room) {
        putTag(p, rf64 ? "ds64" : "JUNK");
        put32(p + 4, 28);
        if (rf64) {
            put64(p + 8, static_cast<std::uint64_t>(data) + h.size() - 8);  // RIFF size
            put64(p + 16, static_cast<std::uint64_t>(data));                // data size
            put64(p + 24, static_cast<std::uint64_t>(frames));              // frames
        }
        p += roomSize;
    }
    putTag(p, "fmt ");
    put32(p + 4, formatSize);
    put16(p + 8, floats ? 3 : 1);
    put16(p + 10, channels);
    put32(p + 12, static_cast<std::uint32_t>(info.samplerate));
    put32(p + 16, static_cast<std::uint32_t>(info.samplerate) * channels * width);
    put16(p + 20, channels * width);
    put16(p + 22, width * 8);
    p += 24;
    if (floats) {
        put16(p, 0);  // no extension
        putTag(p + 2, "fact");
        put32(p + 6, 4);
        put32(p + 10, unknown || rf64 || frames > 0xFFFFFFFE ? 0xFFFFFFFF
                                                             : static_cast<std::uint32_t>(frames));
        p += 14;
    }
    putTag(p, "data");
    put32(p + 4, rf64 ? 0xFFFFFFFF : dataSize);
    return h;
}

// The first bytes a pipe holds, without taking them from it: copied by
// tee() into a pipe of our own. Waits until there are `count` or the
// writer is done.
std::string peek(int fd, std::size_t count) {
    int copy[2];
    if (pipe2(copy, O_CLOEXEC) != 0) {
        return "";
    }
    std::string bytes;
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const ssize_t teed = tee(fd, copy[1], count, 0);
        if (teed <= 0) {
            break;  // the writer is done (or this is no pipe)
        }
        char buffer[16];
        const ssize_t got = ::read(
            copy[0], buffer, std::min<std::size_t>(sizeof buffer, static_cast<std::size_t>(teed)));
        bytes.assign(buffer, static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
        if (bytes.size() >= count) {
            break;
        }
        usleep(1000);  // a few bytes so far; more are coming
    }
    ::close(copy[0]);
    ::close(copy[1]);
    return bytes;
}

// libsndfile reads FLAC only from what it can seek in: FLAC from a pipe is
// copied whole into an unnamed scratch file (in TMPDIR), which `fd` then
// names. Other types are read from the pipe as they come.
bool spoolFlacPipe(int& fd, const std::string& path, std::string& error) {
    struct stat status;
    if (fstat(fd, &status) != 0 || !S_ISFIFO(status.st_mode) || peek(fd, 4) != "fLaC") {
        return true;
    }
    const char* folder = std::getenv("TMPDIR");
    const std::string where = folder != nullptr && *folder != '\0' ? folder : "/tmp";
    const int spool = ::open(where.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (spool < 0) {
        error = "cannot read " + path + ": FLAC from a pipe needs room in " + where + " (" +
                std::strerror(errno) + ")";
        return false;
    }
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const long got = readSome(fd, buffer.data(), buffer.size());
        if (got == -EINTR) {
            error = "interrupted";
            ::close(spool);
            return false;
        }
        if (got <= 0) {
            break;
        }
        if (::write(spool, buffer.data(), static_cast<std::size_t>(got)) != got) {
            error = "cannot read " + path + ": FLAC from a pipe needs room in " + where + " (" +
                    std::strerror(errno) + ")";
            ::close(spool);
            return false;
        }
    }
    lseek(spool, 0, SEEK_SET);
    ::close(fd);
    fd = spool;
    return true;
}

}  // namespace

// ---- reading --------------------------------------------------------------------------

AudioReader::AudioReader() = default;

AudioReader::~AudioReader() {
    if (file != nullptr) {
        soundLibrary().close(file);
    }
}

bool AudioReader::open(const std::string& where, double waitSeconds, const SF_INFO* rawInput,
                       std::string& error) {
    path = where;
    if (!soundLibraryThere("cannot read " + path, error)) {
        return false;
    }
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
            ::close(fd);
            error = sandboxesInterrupted()
                        ? "interrupted"
                        : "cannot read " + path +
                              ": it is a FIFO, and nothing was written into it for " +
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
    if (rawInput == nullptr && !spoolFlacPipe(fd, path, error)) {
        ::close(fd);
        return false;
    }
    // What libsndfile reads from a stream comes through a relay that stops
    // with the tool, however long the stream's writer waits.
    if (isStream(fd)) {
        relay = std::make_unique<StreamRelay>();
        fd = relay->startReading(fd, error);
        if (fd < 0) {
            return false;
        }
    }
    if (rawInput != nullptr) {
        sound = *rawInput;
    }
    file = soundLibrary().openFd(fd, SFM_READ, &sound, SF_TRUE);
    if (file == nullptr) {
        ::close(fd);
        error = "cannot read " + path +
                " as audio (libsndfile: " + soundLibrary().strerror(nullptr) + ")";
        return false;
    }
    declared = headerFrames(file, sound);
    raw = rawLayout(sound.format,
                    soundLibrary().command(file, SFC_RAW_DATA_NEEDS_ENDSWAP, nullptr, 0) != 0,
                    sound.channels, layout);
    return true;
}

sf_count_t AudioReader::read(float* const* planes, sf_count_t frames) {
    const auto channels = static_cast<std::size_t>(sound.channels);
    const std::size_t samples = static_cast<std::size_t>(frames) * channels;
    sf_count_t got;
    if (raw) {
        const std::size_t frameBytes =
            channels * static_cast<std::size_t>(sampleBytes(layout.sample));
        bytes.resize(static_cast<std::size_t>(frames) * frameBytes);
        const sf_count_t read =
            soundLibrary().readRaw(file, bytes.data(), static_cast<sf_count_t>(bytes.size()));
        got = read / static_cast<sf_count_t>(frameBytes);
        if (got > 0) {
            decodeSamples(layout, bytes.data(), static_cast<std::size_t>(got), planes);
        }
    } else if (pcmBits(sound.format) == 0) {
        floats.resize(samples);
        got = soundLibrary().readFloat(file, floats.data(), frames);
        for (std::size_t c = 0; got > 0 && c < channels; ++c) {
            for (sf_count_t i = 0; i < got; ++i) {
                planes[c][i] = floats[static_cast<std::size_t>(i) * channels + c];
            }
        }
    } else {
        // libsndfile hands integer PCM over left-justified in 32 bits.
        integers.resize(samples);
        got = soundLibrary().readInt(file, integers.data(), frames);
        for (std::size_t c = 0; got > 0 && c < channels; ++c) {
            for (sf_count_t i = 0; i < got; ++i) {
                planes[c][i] =
                    static_cast<float>(integers[static_cast<std::size_t>(i) * channels + c]) *
                    0x1p-31f;
            }
        }
    }
    if (got <= 0) {
        return soundLibrary().error(file) != SF_ERR_NO_ERROR ? -1 : 0;
    }
    return got;
}

std::string AudioReader::error() const {
    if (relay != nullptr && relay->failure() == EINTR) {
        return "interrupted";
    }
    return "cannot read " + path + " (libsndfile: " + soundLibrary().strerror(file) + ")";
}

// ---- writing --------------------------------------------------------------------------

AudioWriter::AudioWriter() = default;

AudioWriter::~AudioWriter() {
    if (file != nullptr) {
        soundLibrary().close(file);
    }
}

bool AudioWriter::growsIntoRf64(int format) {
    SampleLayout unused;
    return (format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV && rawLayout(format, false, 1, unused);
}

bool AudioWriter::open(int descriptor, const std::string& fileName, const SF_INFO& info,
                       const WriteOptions& options, std::string& error) {
    name = fileName;
    fd = descriptor;
    channels = info.channels;
    bits = pcmBits(info.format);
    if (growsIntoRf64(info.format)) {
        rawLayout(info.format, false, channels, layout);
        // The header is the tools' own (libsndfile writes WAV into no pipe,
        // and float WAV with a format chunk sox warns about); the samples
        // follow it, and a file that can seek gets its header again at the
        // end, with the sizes filled in.
        rawBytes = true;
        wav = info;
        wavRewrite = !options.stream;
        wavRoom = wavRewrite && options.frames == SF_COUNT_MAX;
        const std::vector<unsigned char> header = wavHeader(info, options.frames, wavRoom);
        return writeAll(header.data(), header.size(), error);
    }
    if (options.stream && (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC) {
        flac = std::make_unique<FlacStream>();
        return flac->open(fd, name, info.samplerate, channels, bits, options.frames, error);
    }
    if (!soundLibraryThere("cannot write " + name, error)) {
        return false;
    }
    SF_INFO wanted = info;
    // Into a stream, libsndfile writes through a relay that stops when the
    // tool is told to, however long the stream's reader waits.
    int into = fd;
    if (options.stream) {
        relay = std::make_unique<StreamRelay>();
        into = relay->startWriting(fd, error);
        if (into < 0) {
            return false;
        }
    }
    file = soundLibrary().openFd(into, SFM_WRITE, &wanted, options.stream ? SF_TRUE : SF_FALSE);
    if (file == nullptr) {
        error = "cannot write " + name + " (libsndfile: " + soundLibrary().strerror(nullptr) + ")";
        return false;
    }
    if (options.quality >= 0.0) {
        double level = options.quality;
        soundLibrary().command(file, SFC_SET_VBR_ENCODING_QUALITY, &level, sizeof level);
        double compression = 1.0 - options.quality;
        soundLibrary().command(file, SFC_SET_COMPRESSION_LEVEL, &compression, sizeof compression);
    }
    // RF64 is chosen for a WAV of unknown length; such a file that stays
    // small becomes plain WAV again.
    soundLibrary().command(file, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
    rawBytes = rawLayout(info.format,
                         soundLibrary().command(file, SFC_RAW_DATA_NEEDS_ENDSWAP, nullptr, 0) != 0,
                         channels, layout);
    return true;
}

bool AudioWriter::writeAll(const unsigned char* data, std::size_t size, std::string& error) {
    return wrote(writeWhole(fd, data, size), error);
}

bool AudioWriter::wrote(int failure, std::string& error) const {
    if (failure != 0) {
        error = failure == EINTR ? "interrupted"
                                 : "cannot write " + name + ": " + std::strerror(failure);
    }
    return failure == 0;
}

void AudioWriter::encode(const float* const* planes, sf_count_t frames,
                         std::vector<unsigned char>& out) {
    const auto n = static_cast<std::size_t>(frames);
    out.resize(n * static_cast<std::size_t>(channels * sampleBytes(layout.sample)));
    encodeSamples(layout, planes, n, out.data(), clipped);
}

bool AudioWriter::writeBytes(const unsigned char* data, std::size_t size, std::string& error) {
    dataBytes += size;
    if (file == nullptr) {
        return writeAll(data, size, error);
    }
    if (soundLibrary().writeRaw(file, data, static_cast<sf_count_t>(size)) !=
        static_cast<sf_count_t>(size)) {
        return libraryFailed(error);
    }
    return true;
}

bool AudioWriter::write(const float* const* planes, sf_count_t frames, std::string& error) {
    const auto count = static_cast<std::size_t>(channels);
    const auto n = static_cast<std::size_t>(frames);
    if (rawBytes) {
        encode(planes, frames, bytes);
        return writeBytes(bytes.data(), bytes.size(), error);
    }
    sf_count_t written;
    if (bits == 0) {
        floats.resize(n * count);
        for (std::size_t c = 0; c < count; ++c) {
            const float* plane = planes[c];
            for (std::size_t i = 0; i < n; ++i) {
                floats[i * count + c] = plane[i];
            }
        }
        written = soundLibrary().writeFloat(file, floats.data(), frames);
    } else {
        integers.resize(n * count);
        encodeJustified(bits, channels, planes, n, integers.data(), clipped);
        if (flac) {
            for (std::int32_t& sample : integers) {
                sample >>= 32 - bits;  // libFLAC takes them right-justified
            }
            return flac->write(integers.data(), frames, error);
        }
        written = soundLibrary().writeInt(file, integers.data(), frames);
    }
    if (written != frames) {
        return libraryFailed(error);
    }
    return true;
}

bool AudioWriter::close(std::string& error) {
    if (wavRewrite) {
        // The header again, for the frames written.
        wavRewrite = false;
        const std::uint64_t frameBytes = static_cast<std::uint64_t>(channels) *
                                         static_cast<std::uint64_t>(bytesPerSample(wav.format));
        const auto frames = static_cast<sf_count_t>(dataBytes / frameBytes);
        const std::vector<unsigned char> header = wavHeader(wav, frames, wavRoom);
        if (lseek(fd, 0, SEEK_SET) != 0) {
            error = "cannot write " + name + ": " + std::strerror(errno);
            return false;
        }
        return writeAll(header.data(), header.size(), error);
    }
    if (flac) {
        const bool done = flac->finish(error);
        flac.reset();
        return done;
    }
    if (file == nullptr) {
        return true;
    }
    const int result = soundLibrary().close(file);
    file = nullptr;
    if (relay != nullptr && !wrote(relay->finish(), error)) {
        return false;
    }
    if (result != 0) {
        error = "cannot write " + name + ": " + soundLibrary().errorNumber(result);
        return false;
    }
    return true;
}

bool AudioWriter::libraryFailed(std::string& error) const {
    if (relay == nullptr || wrote(relay->failure(), error)) {
        error = "cannot write " + name + ": " + soundLibrary().strerror(file);
    }
    return false;
}

}  // namespace ostrel
