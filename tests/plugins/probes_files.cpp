// Hostile, for --isolation files: in effOpen, tries to write a file (in
// the folder OSTREL_TEST_FOLDER names) and to reach the network (a port of
// this machine's), prints one line that says which it did ("probes:
// writes-a-file reached, reaches-the-network refused"), and aborts, so that
// the tool's message quotes the line: under that isolation no file could
// take it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "faulty.h"

namespace {

bool writesAFile() {
    const char* folder = std::getenv("OSTREL_TEST_FOLDER");
    const std::string path = std::string(folder != nullptr ? folder : "/tmp") + "/written.txt";
    const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    close(fd);
    unlink(path.c_str());
    return true;
}

// A refused connection is the network reached: only no route is none.
bool reachesTheNetwork() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(9);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool reached =
        fd >= 0 && (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ||
                    errno == ECONNREFUSED);
    if (fd >= 0) {
        close(fd);
    }
    return reached;
}

}  // namespace

class ProbesFiles : public PassThrough {
public:
    using PassThrough::PassThrough;
    void open() override {
        std::fprintf(stderr, "probes: writes-a-file %s, reaches-the-network %s\n",
                     writesAFile() ? "reached" : "refused",
                     reachesTheNetwork() ? "reached" : "refused");
        std::fflush(stderr);
        std::abort();
    }
};

OSTREL_PLUGIN_ENTRY(ProbesFiles)
