// The renderer's output, written so that nothing half-written can ever be
// seen under OUTPUT's name: the file has no name at all while it is written
// (O_TMPFILE in OUTPUT's folder), so that even SIGKILL leaves nothing, and
// it is linked into place only when complete. Where a file system has no
// unnamed files, a hidden file beside OUTPUT stands in, which whoever
// watches the writer removes if the writer dies (pendingName()).
#pragma once

#include <string>

namespace ostrel {

class OutputFile {
public:
    // What OUTPUT names: a symlink is followed, so that the file it points
    // to is replaced and the link stays; a dangling one is refused.
    static bool resolve(const std::string& output, std::string& target, std::string& error);

    // Opens the unnamed file in `target`'s folder; answers its descriptor,
    // or -1 with `error` set.
    int open(const std::string& target, std::string& error);
    // Moves the complete file to `target`, with the permission bits of the
    // file it replaces (or the umask's, for a new one).
    bool commit(std::string& error);
    ~OutputFile();

    // The stand-in's name while there is one, else empty.
    const std::string& pendingName() const { return pending; }

private:
    std::string target;
    std::string folder;
    std::string pending;
    int fd = -1;
    bool unnamed = false;
};

}  // namespace ostrel
