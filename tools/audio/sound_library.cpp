/*
 * Looks up libsndfile's functions once, on first use, and keeps a note of what could not be found
 * so that callers can refuse before calling any of them.
 */
#include "sound_library.h"

#include "ostrel/tool/library_on_demand.h"

namespace ostrel {

const SoundLibrary& soundLibrary() {
    // A function-local static: the lookup runs on the first call only, and every later call gets
    // the same table, whether the lookup succeeded or failed.
    static const SoundLibrary functions = [] {
        SoundLibrary found;
        LibraryOnDemand library(OSTREL_SNDFILE_LIBRARY);
        // The || chain stops at the first name that cannot be found; the pointers after it stay
        // null.
        if (!library.find(found.openFd, "sf_open_fd") || !library.find(found.close, "sf_close") ||
            !library.find(found.command, "sf_command") ||
            !library.find(found.formatCheck, "sf_format_check") ||
            !library.find(found.strerror, "sf_strerror") ||
            !library.find(found.error, "sf_error") ||
            !library.find(found.errorNumber, "sf_error_number") ||
            !library.find(found.readRaw, "sf_read_raw") ||
            !library.find(found.readFloat, "sf_readf_float") ||
            !library.find(found.readInt, "sf_readf_int") ||
            !library.find(found.writeRaw, "sf_write_raw") ||
            !library.find(found.writeFloat, "sf_writef_float") ||
            !library.find(found.writeInt, "sf_writef_int")) {
            found.missing = library.missing();
        }
        return found;
    }();
    return functions;
}

bool soundLibraryThere(const std::string& doing, std::string& error) {
    const std::string& missing = soundLibrary().missing;
    // `error` is written only when something is missing; on success it keeps what it held.
    if (!missing.empty()) {
        error = doing + ": " + missing + ", which reads and writes sound files";
    }
    return missing.empty();
}

}  // namespace ostrel
