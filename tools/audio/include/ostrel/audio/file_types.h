// The audio file types the tools write, by the names people give them (an
// extension, or a name after --type), and the encodings those types hold.
// One table: the types with something to say beyond what libsndfile lists
// (a lossy codec, sample rates, whether they can be written into a pipe),
// then every other type the linked libsndfile writes, by its extension.
#pragma once

#include <sndfile.h>

#include <optional>
#include <string>
#include <vector>

namespace ostrel {

struct FileType {
    std::string name;               // "wav": what --type takes, and an extension
    std::vector<std::string> also;  // other extensions: "aif", "aifc"
    int major = 0;                  // libsndfile's major format
    int codec = 0;                  // a lossy type's one encoding; 0: PCM and floats
    bool pipes = false;             // can be written into a pipe as it goes
    std::vector<int> rates;         // the only sample rates it takes; empty: any
    std::string description;        // "WAV (Microsoft)"
};

// Every type the tools write, the table's first.
const std::vector<FileType>& fileTypes();
// The type a name (for --type) or an extension names; null if none.
const FileType* fileTypeNamed(const std::string& name);
// The type OUTPUT's extension names; null if none.
const FileType* fileTypeOf(const std::string& path);
// The types that can be written into a pipe: "wav, au, flac, ... or raw".
std::string pipeTypeNames();

// The encodings --format takes, and what each is in libsndfile.
struct Encoding {
    const char* name;  // "pcm16"
    int subformat;     // SF_FORMAT_PCM_16; pcm8 is signed or unsigned as the type holds it
};
const std::vector<Encoding>& encodings();
// "pcm16" for SF_FORMAT_PCM_16, or libsndfile's own name of the encoding.
std::string encodingName(int subformat);
// Whether an encoding is a lossy codec (Vorbis, Opus, MPEG).
bool isLossy(int subformat);

// The full format to write audio read as `input` into `type`: the encoding
// asked for (`format`), or else the input's, or, for a lossy input into a
// type that holds integers, 16-bit PCM, or else the first of float, 24-
// and 16-bit PCM the type holds. 0, with `error` naming the option that
// helps, when the type cannot hold what is asked or the audio's rate.
int outputFormat(const FileType& type, const std::optional<std::string>& format,
                 const SF_INFO& input, int channels, std::string& error);

}  // namespace ostrel
