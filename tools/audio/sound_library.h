// libsndfile, opened the first time a tool reads, writes or lists a sound
// file rather than at every start: with the codecs' libraries it brings,
// loading and binding it takes a few milliseconds, which a render spends
// while its plug-in's process starts. Every call into libsndfile goes
// through soundLibrary().
#pragma once

#include <sndfile.h>

#include <string>

namespace ostrel {

struct SoundLibrary {
    decltype(sf_open_fd)* openFd = nullptr;
    decltype(sf_close)* close = nullptr;
    decltype(sf_command)* command = nullptr;
    decltype(sf_format_check)* formatCheck = nullptr;
    decltype(sf_strerror)* strerror = nullptr;
    decltype(sf_error)* error = nullptr;
    decltype(sf_error_number)* errorNumber = nullptr;
    decltype(sf_read_raw)* readRaw = nullptr;
    decltype(sf_readf_float)* readFloat = nullptr;
    decltype(sf_readf_int)* readInt = nullptr;
    decltype(sf_write_raw)* writeRaw = nullptr;
    decltype(sf_writef_float)* writeFloat = nullptr;
    decltype(sf_writef_int)* writeInt = nullptr;
    std::string missing;  // why the library or one of them cannot be had
};

// The library's functions, looked up on the first call. Where `missing`
// is not empty none may be called: each way in (a file opened, a format
// checked) asks first whether the library is there.
const SoundLibrary& soundLibrary();
// False where the library is not there, `error` then saying so for `doing`
// ("cannot read song.wav").
bool soundLibraryThere(const std::string& doing, std::string& error);

}  // namespace ostrel
