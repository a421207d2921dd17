// A file a tool writes whole or not at all: the new contents go into a file
// of their own in the target's folder (without a name at all, where the
// file system allows, so that even SIGKILL leaves nothing), which takes the
// target's place in one rename only when complete. Nothing half-written is
// ever seen under the target's name, and a failure leaves the old file as
// it was.
//
// What the target may be is settled before any work: a symbolic link is
// followed (the file it names is replaced and the link stays; a link to
// nothing is refused), a folder or a block device is refused, and so is a
// FIFO, character device or socket, unless the caller streams into such
// nodes directly (never replacing them). The replaced file's permission
// bits are kept, but set-user-ID and set-group-ID are dropped when the new
// file's owner or group differs from the old one's (as cp does).
#pragma once

#include <string>

namespace ostrel {

class ReplacedFile {
public:
    // A file replaced whole; a stream written front to back; or standard
    // output that is an empty regular file ("> FILE"), written in place,
    // where the writer may go back, and emptied again on failure.
    enum class Kind { file, stream, direct };

    // Looks at `path`: false with `error` set if it cannot be written as
    // described above. With `streams`, a FIFO, character device or socket
    // is a stream, and so is "-", standard output, unless it is an empty
    // regular file (direct). The target's folder is
    // tried for writing here, before any work.
    bool prepare(const std::string& path, bool streams, std::string& error);
    Kind kind() const { return nodeKind; }
    // The file the contents go to (the link's target, for a link).
    const std::string& target() const { return resolved; }

    // A descriptor for the new contents (the stream itself, for a stream),
    // or -1 with `error` set. A FIFO with no reader yet is waited for, at
    // most `waitSeconds` (negative: without a limit).
    int open(std::string& error, double waitSeconds = -1.0);
    // The new file takes the target's place. A stream is closed.
    bool commit(std::string& error);
    // Forgets the new contents (the destructor does too).
    void discard();
    ~ReplacedFile() { discard(); }

private:
    std::string given;
    std::string resolved;
    std::string folder;
    std::string pending;  // a named stand-in for the new file, while there is one
    Kind nodeKind = Kind::file;
    int fd = -1;
    bool unnamed = false;
};

// Whether two paths name the same file (by any name, links followed).
bool sameFile(const std::string& a, const std::string& b);

}  // namespace ostrel
