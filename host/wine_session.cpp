// The prefix is $OSTREL_WINEPREFIX, or ostrel/wine in the user's cache
// folder ($XDG_CACHE_HOME, else ~/.cache), made on first use. The tool
// starts the prefix's server in the foreground, with everything wine prints
// going to a log beside the prefix (wine's helpers would hold any pipe they
// inherit). It prepares the prefix with wineboot only where the prefix is
// new or wine has been updated since; otherwise the bridges run without the
// Windows session wineboot would start (its services, device drivers and
// desktop: a second of start-up that a plug-in's process does not need),
// and each bridge tells wine in wineboot's place that the session is ready
// (child_guard_windows.cpp). Server and wineboot run in sessions the
// sandboxes leave alone. If the server was the tool's, the tool ends it,
// and with it every process of the prefix, when it exits. A run that finds
// the server of another run joins it.
#include "wine_session.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "ostrel/host/sandbox.h"

namespace ostrel {

namespace {

constexpr const char* kServer = "/usr/lib/wine/wineserver";
// How long the server may take to end its processes and save the registry.
constexpr int kServerEndMilliseconds = 5000;

struct Session {
    bool started = false;
    std::string error;
    std::vector<std::string> environment;
    pid_t server = -1;  // the server, if this tool started it
};

Session& session() {
    static Session s;
    return s;
}

std::string prefixFolder() {
    if (const char* own = std::getenv("OSTREL_WINEPREFIX"); own != nullptr && *own != '\0') {
        return own;
    }
    const char* cache = std::getenv("XDG_CACHE_HOME");
    const char* home = std::getenv("HOME");
    const std::string base = cache != nullptr && *cache == '/' ? cache
                             : home != nullptr                 ? std::string(home) + "/.cache"
                                                               : "/tmp";
    return base + "/ostrel/wine";
}

bool makeFolders(const std::string& path) {
    for (std::size_t at = 1; at != std::string::npos;) {
        at = path.find('/', at + 1);
        const std::string part = path.substr(0, at);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            return false;
        }
    }
    return true;
}

// Starts `words` in a session of its own, its output appended to `log`;
// answers its pid, or -1.
pid_t spawnLogged(std::vector<std::string> words, const std::vector<std::string>& variables,
                  const std::string& log) {
    std::vector<char*> argv, envp;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    // The prefix is the tools' own, whatever WINEPREFIX the user has.
    std::vector<std::string> all = environmentWith(variables);
    for (std::string& entry : all) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = -1;
    if (spawnHelper(pid, argv[0], actions, argv.data(), envp.data()) != 0) {
        pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

int waitFor(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// Whether a server of the prefix listens: its socket, in a folder of
// /tmp named for the user (.wine-UID) or made for it (wine-XXXXXX), takes
// a connection. A socket left by a server that ended refuses one.
bool serverListens(const struct stat& prefix) {
    char server[64];
    std::snprintf(server, sizeof server, "/server-%llx-%llx/socket",
                  static_cast<unsigned long long>(prefix.st_dev),
                  static_cast<unsigned long long>(prefix.st_ino));
    DIR* tmp = opendir("/tmp");
    bool listens = false;
    while (const dirent* entry = tmp != nullptr && !listens ? readdir(tmp) : nullptr) {
        const std::string name = entry->d_name;
        if (name.rfind("wine-", 0) != 0 && name.rfind(".wine-", 0) != 0) {
            continue;
        }
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "/tmp/%s%s", name.c_str(), server);
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        listens = fd >= 0 &&
                  connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        if (fd >= 0) {
            close(fd);
        }
    }
    if (tmp != nullptr) {
        closedir(tmp);
    }
    return listens;
}

// Waits until the server started as `server` listens, or has ended (the
// prefix had a server already), so that wineboot does not start another.
void awaitServer(pid_t server, const std::string& prefix) {
    struct stat folder {};
    if (server <= 0 || stat(prefix.c_str(), &folder) != 0) {
        return;
    }
    for (int wait = 0; wait < 2000; ++wait) {  // 20 s at most
        if (serverListens(folder) || waitpid(server, nullptr, WNOHANG) != 0) {
            return;
        }
        usleep(10000);
    }
}

// Ends the tool's server as `wineserver -k` does, by the signals that
// command sends it (the server then ends every process of the prefix and
// saves the registry), but without that command's start and its checks a
// tenth of a second apart: a tenth of a second less for every run. A
// server that has not ended within the limit is killed.
void endSession() {
    Session& s = session();
    if (s.server <= 0) {
        return;
    }
    kill(s.server, SIGINT);
    kill(s.server, SIGCONT);
    for (int wait = 0; wait < kServerEndMilliseconds; ++wait) {
        if (waitpid(s.server, nullptr, WNOHANG) != 0) {
            s.server = -1;
            return;
        }
        usleep(1000);
    }
    kill(s.server, SIGKILL);
    waitFor(s.server);
    s.server = -1;
}

// Whether wineboot must prepare the prefix: it has no registry yet, or
// the wine that prepared it is not the one installed (wine keeps the time
// of its setup file in the prefix, as it compares them itself).
bool prefixNeedsBoot(const std::string& prefix) {
    struct stat setup {};
    if (access((prefix + "/system.reg").c_str(), F_OK) != 0 ||
        stat("/usr/share/wine/wine.inf", &setup) != 0) {
        return true;
    }
    char stamp[32] = {};
    FILE* file = std::fopen((prefix + "/.update-timestamp").c_str(), "r");
    const bool read = file != nullptr && std::fgets(stamp, sizeof stamp, file) != nullptr;
    if (file != nullptr) {
        std::fclose(file);
    }
    return !read || std::strtoll(stamp, nullptr, 10) != static_cast<long long>(setup.st_mtime);
}

bool start(Session& s, const std::string& loader) {
    const std::string prefix = prefixFolder();
    const std::string log = prefix + ".log";
    const bool boot = prefixNeedsBoot(prefix);
    s.environment = {
        "WINEPREFIX=" + prefix, "WINEDEBUG=-all",
        std::string("WINEDLLOVERRIDES=mscoree,mshtml=") + (boot ? "" : ";wineboot.exe=d")};
    if (!makeFolders(prefix)) {
        s.error = "cannot make the wine prefix " + prefix + ": " + std::strerror(errno);
        return false;
    }
    const pid_t server = spawnLogged({kServer, "-f", "-p"}, s.environment, log);
    awaitServer(server, prefix);
    // A server that ended found another of the prefix running (another run
    // of a tool), which has prepared the prefix and will end it.
    if (server <= 0 || waitpid(server, nullptr, WNOHANG) != 0) {
        return true;
    }
    s.server = server;
    std::atexit(endSession);
    if (!boot) {
        return true;
    }
    // A 64-bit prefix serves both word sizes; it is made with wine64 where
    // that is installed.
    const std::string booter =
        access("/usr/lib/wine/wine64", X_OK) == 0 ? "/usr/lib/wine/wine64" : loader;
    const pid_t booting = spawnLogged({booter, "wineboot.exe", "--init"}, s.environment, log);
    const int status = booting > 0 ? waitFor(booting) : -1;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        s.error = "wine could not prepare its prefix " + prefix + " (see " + log + ")";
        return false;
    }
    return true;
}

}  // namespace

bool startWineSession(const std::string& loader, std::vector<std::string>& environment,
                      std::string& error) {
    static std::mutex once;
    std::lock_guard<std::mutex> lock(once);
    Session& s = session();
    if (!s.started) {
        s.started = true;
        start(s, loader);
    }
    environment = s.environment;
    error = s.error;
    return error.empty();
}

}  // namespace ostrel
