/*
 * Keeps the table of output file types the tools know (name, aliases, libsndfile major format,
 * fixed codec, whether it can go into a pipe, accepted rates, description), built once from a
 * fixed list plus any other major types libsndfile reports. Lookups by name or path extension are
 * case-insensitive and return pointers into that static table. outputFormat() picks the full
 * libsndfile format for a type. It checks the type's rate list and honours --format or a fixed
 * codec; otherwise it keeps the input's encoding or falls back to the best one the library accepts
 * for the channel count and rate.
 */
#include "ostrel/audio/file_types.h"

#include <algorithm>
#include <cctype>

#include "ostrel/tool/text.h"
#include "sound_library.h"

namespace ostrel {

namespace {

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Order matters: fileTypeNamed returns the first match, so these entries shadow any libsndfile
// type with the same name or alias. Each rates list is ascending, which the lower_bound in
// outputFormat relies on.
std::vector<FileType> makeTypes() {
    // The types with something to say beyond libsndfile's list. WAV goes
    // into a pipe through a header of the tools' own and FLAC through
    // libFLAC; AIFF, CAF, W64 and RF64 need their header written again at
    // the end.
    std::vector<FileType> types = {
        {"wav", {"wave"}, SF_FORMAT_WAV, 0, true, {}, "WAV"},
        {"rf64", {}, SF_FORMAT_RF64, 0, false, {}, "RF64 (WAV beyond 4 GiB)"},
        {"w64", {}, SF_FORMAT_W64, 0, false, {}, "Wave64"},
        {"aiff", {"aif", "aifc"}, SF_FORMAT_AIFF, 0, false, {}, "AIFF"},
        {"caf", {}, SF_FORMAT_CAF, 0, false, {}, "Core Audio Format"},
        {"au", {"snd"}, SF_FORMAT_AU, 0, true, {}, "Sun/NeXT AU"},
        {"flac", {}, SF_FORMAT_FLAC, 0, true, {}, "FLAC"},
        {"ogg", {"oga"}, SF_FORMAT_OGG, SF_FORMAT_VORBIS, true, {}, "Ogg Vorbis"},
        {"opus",
         {},
         SF_FORMAT_OGG,
         SF_FORMAT_OPUS,
         true,
         {8000, 12000, 16000, 24000, 48000},
         "Ogg Opus"},
        {"mp3",
         {},
         SF_FORMAT_MPEG,
         SF_FORMAT_MPEG_LAYER_III,
         true,
         {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000},
         "MPEG Layer III"},
        {"raw", {"pcm"}, SF_FORMAT_RAW, 0, true, {}, "raw samples, no header"},
    };
    // Every other type libsndfile writes, by its extension.
    if (!soundLibrary().missing.empty()) {
        return types;  // opening a file says why
    }
    int count = 0;
    // With a null file, these commands query libsndfile's format list; each index below fills info
    // with one major type.
    soundLibrary().command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof count);
    for (int i = 0; i < count; ++i) {
        SF_FORMAT_INFO info{};
        info.format = i;
        soundLibrary().command(nullptr, SFC_GET_FORMAT_MAJOR, &info, sizeof info);
        const int major = info.format & SF_FORMAT_TYPEMASK;
        const std::string extension = lower(info.extension);
        // A libsndfile type is added only when neither its major format nor its lowercased
        // extension is already covered by a name or alias. It gets no codec, no rate list and no
        // pipe support.
        const bool known = std::any_of(types.begin(), types.end(), [&](const FileType& t) {
            return t.major == major || t.name == extension ||
                   std::find(t.also.begin(), t.also.end(), extension) != t.also.end();
        });
        if (!known) {
            types.push_back({extension, {}, major, 0, false, {}, info.name});
        }
    }
    return types;
}

}  // namespace

const std::vector<FileType>& fileTypes() {
    // Built on the first call and never changed, so the pointers returned by fileTypeNamed and
    // fileTypeOf stay valid for the program's life.
    static const std::vector<FileType> types = makeTypes();
    return types;
}

const FileType* fileTypeNamed(const std::string& name) {
    const std::string wanted = lower(name);
    for (const FileType& type : fileTypes()) {
        if (type.name == wanted ||
            std::find(type.also.begin(), type.also.end(), wanted) != type.also.end()) {
            return &type;
        }
    }
    return nullptr;
}

const FileType* fileTypeOf(const std::string& path) {
    const auto dot = path.rfind('.');
    // Only a dot in the last path component counts: "dir.d/file" has no extension and gives null,
    // while "take.WAV" looks up "wav".
    if (dot == std::string::npos || path.find('/', dot) != std::string::npos) {
        return nullptr;
    }
    return fileTypeNamed(path.substr(dot + 1));
}

std::string pipeTypeNames() {
    std::vector<std::string> names;
    for (const FileType& type : fileTypes()) {
        // Only entries marked as pipeable are listed, so none added from libsndfile's list appear.
        if (type.pipes) {
            names.push_back(type.name);
        }
    }
    return listed(names);
}

const std::vector<Encoding>& encodings() {
    static const std::vector<Encoding> all = {
        {"pcm8", SF_FORMAT_PCM_S8},  {"pcm16", SF_FORMAT_PCM_16}, {"pcm24", SF_FORMAT_PCM_24},
        {"pcm32", SF_FORMAT_PCM_32}, {"float", SF_FORMAT_FLOAT},  {"double", SF_FORMAT_DOUBLE},
    };
    return all;
}

std::string encodingName(int subformat) {
    subformat &= SF_FORMAT_SUBMASK;
    // Unsigned 8-bit has no entry of its own; it is reported as pcm8 because outputFormat writes
    // pcm8 as unsigned where signed does not fit.
    if (subformat == SF_FORMAT_PCM_U8) {
        return "pcm8";
    }
    for (const Encoding& encoding : encodings()) {
        if (encoding.subformat == subformat) {
            return encoding.name;
        }
    }
    SF_FORMAT_INFO info{};
    info.format = subformat;
    // Other subformats take libsndfile's own name when the library is present and knows them.
    return soundLibrary().missing.empty() &&
                   soundLibrary().command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) == 0
               ? info.name
               : "an encoding";
}

bool isLossy(int subformat) {
    switch (subformat & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_VORBIS:
    case SF_FORMAT_OPUS:
    case SF_FORMAT_MPEG_LAYER_I:
    case SF_FORMAT_MPEG_LAYER_II:
    case SF_FORMAT_MPEG_LAYER_III: return true;
    default: return false;
    }
}

int outputFormat(const FileType& type, const std::optional<std::string>& format,
                 const SF_INFO& input, int channels, std::string& error) {
    const int rate = input.samplerate;
    if (!type.rates.empty() &&
        std::find(type.rates.begin(), type.rates.end(), rate) == type.rates.end()) {
        // The nearest rate above, or else the highest.
        const auto above = std::lower_bound(type.rates.begin(), type.rates.end(), rate);
        const int nearest = above != type.rates.end() ? *above : type.rates.back();
        std::vector<std::string> rates;
        for (int r : type.rates) {
            rates.push_back(std::to_string(r));
        }
        error = type.description + " takes " + listed(rates) + " Hz; this audio is at " +
                std::to_string(rate) + " Hz (give --rate " + std::to_string(nearest) +
                " to resample it, or write another type)";
        return 0;
    }
    SF_INFO probe{};
    probe.samplerate = rate;
    probe.channels = channels;
    // fits asks libsndfile whether this type, encoding, rate and channel count form a writable
    // format; it reuses probe, so each call overwrites its format.
    auto fits = [&](int subformat) {
        probe.format = type.major | subformat;
        // (Without the library, opening the file says why it cannot be written.)
        return !soundLibrary().missing.empty() || soundLibrary().formatCheck(&probe) != 0;
    };
    // Types with a fixed codec (Vorbis, Opus, MP3) take no --format; only the channel count can
    // still make them fail.
    if (type.codec != 0) {
        if (format) {
            error = "--format " + *format + ": " + type.description +
                    " has its own encoding; leave out --format";
            return 0;
        }
        if (!fits(type.codec)) {
            error = type.description + " cannot hold " + std::to_string(channels) + " channels";
            return 0;
        }
        return type.major | type.codec;
    }
    std::string held;
    for (const Encoding& encoding : encodings()) {
        // held collects every encoding the type accepts, for the error below; pcm8 counts when
        // either signed or unsigned 8-bit fits.
        const bool holds = fits(encoding.subformat) ||
                           (encoding.subformat == SF_FORMAT_PCM_S8 && fits(SF_FORMAT_PCM_U8));
        held += holds ? std::string(held.empty() ? "" : ", ") + encoding.name : "";
        if (format && *format == encoding.name) {
            if (fits(encoding.subformat)) {
                return type.major | encoding.subformat;
            }
            if (encoding.subformat == SF_FORMAT_PCM_S8 && fits(SF_FORMAT_PCM_U8)) {
                return type.major | SF_FORMAT_PCM_U8;  // 8-bit WAV is unsigned
            }
        }
    }
    // A --format reaching here either named no known encoding or one this type rejects.
    if (format) {
        error = type.description + " cannot hold --format " + *format +
                (held.empty() ? "" : "; it holds " + held);
        return 0;
    }
    // With no --format, a lossless input encoding carries over when it fits, so 24-bit PCM stays
    // 24-bit; lossy input becomes 16-bit PCM. Failing that, the first of float, 24-bit, 16-bit,
    // unsigned 8-bit and signed 8-bit that fits is used.
    const int given = input.format & SF_FORMAT_SUBMASK;
    if (!isLossy(given) && fits(given)) {
        return type.major | given;
    }
    if (isLossy(given) && fits(SF_FORMAT_PCM_16)) {
        return type.major | SF_FORMAT_PCM_16;
    }
    for (int subformat : {int{SF_FORMAT_FLOAT}, int{SF_FORMAT_PCM_24}, int{SF_FORMAT_PCM_16},
                          int{SF_FORMAT_PCM_U8}, int{SF_FORMAT_PCM_S8}}) {
        if (fits(subformat)) {
            return type.major | subformat;
        }
    }
    error = type.description + " cannot hold " + std::to_string(channels) + " channels at " +
            std::to_string(rate) + " Hz";
    return 0;
}

}  // namespace ostrel
