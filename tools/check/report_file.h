// A file the checker writes whole: a report or a replay.
#pragma once

#include <cstddef>
#include <string>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#include "ostrel/tool/replaced_file.h"

namespace ostrel {

inline long writeTo(int fd, const char* bytes, unsigned count) {
#if defined(_WIN32)
    return _write(fd, bytes, count);
#else
    return static_cast<long>(::write(fd, bytes, count));
#endif
}

// A file the checker writes: --json, --junit or a replay, settled before
// the work starts and written whole (the old file or the new one, never
// half of one), and never over the plug-in.
class ReportFile {
public:
    bool start(const std::string& path, const std::string& option, const std::string& plugin,
               std::string& error) {
        if (path.empty()) {
            return true;
        }
        if (sameFile(path, plugin)) {
            error = option + " " + path + " is the plug-in; refusing to write over it";
            return false;
        }
        if (!file.prepare(path, false, error)) {
            error = option + ": " + error;
            return false;
        }
        on = true;
        return true;
    }
    bool write(const std::string& text, std::string& error) {
        if (!on) {
            return true;
        }
        const int fd = file.open(error);
        if (fd < 0) {
            return false;
        }
        std::size_t done = 0;
        while (done < text.size()) {
            const auto wrote =
                writeTo(fd, text.data() + done, static_cast<unsigned>(text.size() - done));
            if (wrote <= 0) {
                file.discard();
                error = "cannot write " + file.target();
                return false;
            }
            done += static_cast<std::size_t>(wrote);
        }
        return file.commit(error);
    }

private:
    ReplacedFile file;
    bool on = false;
};

}  // namespace ostrel
