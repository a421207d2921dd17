// Which bridge runs a plug-in of each kind, and where it is found: the
// folders in OSTREL_BRIDGES, those the program names (the Python module:
// its own), the program's own folder (dist/), then ../lib/ostrel beside it
// (an installed package).
#include "ostrel/host/bridge_kinds.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "ostrel/host/binary_format.h"
#include "read_only_files.h"
#include "wine_session.h"

namespace ostrel {

const std::vector<BinaryKind>& binaryKinds() {
    static const std::vector<BinaryKind> kinds{
        // The shipped tools' own kind: a tool built for another (in the
        // tests alone) loads such plug-ins itself and refuses them.
        {"Linux x86_64", "ostrel-bridge-x86_64", nullptr, "", "", "ostrel", false},
        {"Linux i686", "ostrel-bridge-i686", nullptr, "32-bit Linux", "", "ostrel-bridge-i386",
         true},
        {"32-bit Windows", "ostrel-bridge-win32.exe", "/usr/lib/wine/wine",
         "32-bit Windows, under wine", "wine wine32:i386", "ostrel", true},
        {"64-bit Windows", "ostrel-bridge-win64.exe", "/usr/lib/wine/wine64",
         "64-bit Windows, under wine", "wine wine64", "ostrel", true},
    };
    return kinds;
}

std::string runningProgram() {
    char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, static_cast<std::size_t>(length)) : "";
}

std::string BridgeLaunch::pluginPath(const std::string& path) const {
    if (!underWine()) {
        return path;
    }
    char* full = realpath(path.c_str(), nullptr);
    std::string windows = "Z:" + std::string(full != nullptr ? full : path.c_str());
    std::free(full);
    std::replace(windows.begin(), windows.end(), '/', '\\');
    return windows;
}

std::unique_ptr<SharedMemory> BridgeLaunch::share(std::size_t bytes, std::string& error) const {
    return underWine() ? SharedMemory::createFile(bytes, error)
                       : SharedMemory::create(bytes, error);
}

void BridgeLaunch::prepare(Sandbox& sandbox) const {
    if (underWine()) {
        sandbox.runUnder(loader, environment);
    } else if (!init.empty()) {
        sandbox.isolateUnder(init, readOnlyFiles);
    }
}

namespace {

std::mutex namedMutex;
std::vector<std::string>& namedFolders() {
    static std::vector<std::string> named;
    return named;
}

std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

// The folders a bridge is looked for in, in turn.
std::vector<std::string> bridgeFolders() {
    std::vector<std::string> folders;
    if (const char* listed = std::getenv("OSTREL_BRIDGES")) {
        const std::string all = listed;
        for (std::size_t start = 0, end; start <= all.size(); start = end + 1) {
            end = all.find(':', start);
            end = end == std::string::npos ? all.size() : end;
            if (end > start) {
                folders.push_back(all.substr(start, end - start));
            }
        }
    }
    {
        std::lock_guard<std::mutex> lock(namedMutex);
        folders.insert(folders.end(), namedFolders().begin(), namedFolders().end());
    }
    const std::string own = folderOf(runningProgram());
    folders.push_back(own);
    folders.push_back(folderOf(own) + "/lib/ostrel");
    return folders;
}

std::string joined(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words) {
        text += (text.empty() ? "" : ", ") + word;
    }
    return text;
}

}  // namespace

bool confineFiles(BridgeLaunch& launch, std::string& error) {
    std::string why;
    if (launch.underWine()) {
        error =
            "--isolation files is for Linux plug-ins: a Windows plug-in runs under wine, "
            "which writes in its prefix";
        return false;
    }
    if (!readOnlyFilesAvailable(why)) {
        error = "--isolation files needs Landlock, and " + why;
        return false;
    }
    launch.readOnlyFiles = true;
    return true;
}

void lookForBridgesIn(const std::vector<std::string>& folders) {
    std::lock_guard<std::mutex> lock(namedMutex);
    namedFolders() = folders;
}

namespace {

// The bridge program of the tool's own kind, where it is installed.
std::string ownBridge() {
    for (const BinaryKind& each : binaryKinds()) {
        if (each.platform != hostPlatform()) {
            continue;
        }
        for (const std::string& folder : bridgeFolders()) {
            std::string program = folder + "/" + each.bridge;
            if (access(program.c_str(), X_OK) == 0) {
                return program;
            }
        }
    }
    return "";
}

bool findBridge(const std::string& path, const std::string& self, const std::string& doing,
                BridgeLaunch& launch, std::string& error) {
    launch = BridgeLaunch{self, "", {}, "", "", false};
    std::string platform = binaryPlatform(path);
    bool own = platform == hostPlatform();
    const BinaryKind* kind = nullptr;
    for (const BinaryKind& each : binaryKinds()) {
        if (platform == each.platform && (own || each.forOtherKinds)) {
            kind = &each;
        }
    }
    // A kind no bridge of this tool takes is loaded by the tool's own kind
    // (here, or in its bridge where there is no tool), and refused by name.
    if (kind == nullptr && !self.empty()) {
        return true;
    }
    if (kind == nullptr) {
        platform = hostPlatform();
        own = true;
        for (const BinaryKind& each : binaryKinds()) {
            kind = platform == each.platform ? &each : kind;
        }
    }
    // The tool's own kind runs in its bridge program, which starts sooner
    // than the tool would; where that is missing, in the tool itself.
    if (own) {
        for (const std::string& folder : bridgeFolders()) {
            const std::string program = folder + "/" + kind->bridge;
            if (access(program.c_str(), X_OK) == 0) {
                launch.program = program;
                return true;
            }
        }
        if (!self.empty()) {
            return true;
        }
    }
    const std::string needs = doing + " " + platform + " plug-ins needs ";
    if (kind->loader != nullptr && access(kind->loader, X_OK) != 0) {
        error = needs + "wine: apt install " + kind->install;
        return false;
    }
    const std::vector<std::string> folders = bridgeFolders();
    for (const std::string& folder : folders) {
        const std::string program = folder + "/" + kind->bridge;
        if (access(program.c_str(), R_OK) == 0) {
            launch = BridgeLaunch{
                program, kind->loader != nullptr ? kind->loader : "", {}, kind->label, "", false};
            return kind->loader == nullptr ||
                   startWineSession(kind->loader, launch.environment, error);
        }
    }
    error = needs + kind->bridge + ", which is not installed (looked in " + joined(folders) +
            "); the package " + kind->package +
            " installs it, and scripts/build.sh builds it into dist/";
    return false;
}

}  // namespace

bool bridgeFor(const std::string& path, const std::string& self, const std::string& doing,
               BridgeLaunch& launch, std::string& error) {
    if (!findBridge(path, self, doing, launch, error)) {
        return false;
    }
    if (!launch.underWine()) {
        const std::string own = ownBridge();
        launch.init = own.empty() ? self : own;
    }
    return true;
}

}  // namespace ostrel
