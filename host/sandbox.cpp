// What both platforms' sandboxes share: the interrupt, the log of what a
// child printed, and the words for how it ended.
#include <atomic>
#include <mutex>
#include <string>

#include "ostrel/host/sandbox.h"
#include "sandbox_common.h"

namespace ostrel {

namespace {

// Set once by interruptSandboxes and never cleared here; it is atomic because any thread may read
// it.
std::atomic<bool> interrupted{false};

// noticeMutex guards notice and noticeSaid; together they let sandboxNotice hand out at most one
// non-empty notice in all.
std::mutex noticeMutex;
std::string notice;       // what is to be said
bool noticeSaid = false;  // it has been

// What a child printed: the last bytes are kept.
constexpr std::size_t kLogKeep = 8192;

}  // namespace

void interruptSandboxes() { interrupted = true; }

// Keeps the first protection reported missing. Later ones are dropped, and nothing is stored once
// a notice has been handed out.
void sandbox::noteMissing(const std::string& what) {
    std::lock_guard<std::mutex> lock(noticeMutex);
    if (notice.empty() && !noticeSaid) {
        notice = what;
    }
}

// Swapping empties the pending notice, so a second call returns "".
std::string sandboxNotice() {
    std::lock_guard<std::mutex> lock(noticeMutex);
    std::string said;
    said.swap(notice);
    noticeSaid = noticeSaid || !said.empty();
    return said;
}

bool sandboxesInterrupted() { return interrupted; }

// The log may grow to twice kLogKeep before being cut back to its last kLogKeep bytes, so trimming
// happens about once per 8192 bytes appended rather than on every call.
void Sandbox::keep(const char* bytes, std::size_t size) {
    log.append(bytes, size);
    if (log.size() > 2 * kLogKeep) {
        log.erase(0, log.size() - kLogKeep);
    }
}

std::string Sandbox::lastLine() const { return lastLineOf(log); }

// Scans lines backward, trimming trailing CR, spaces and newlines. It returns the last non-empty
// line that does not begin with qemu's signal report, cut to 160 characters plus "...", or "" when
// none qualifies.
std::string lastLineOf(const std::string& printed) {
    std::string last;
    std::size_t end = printed.size();
    while (end > 0) {
        // Searching from end - 1 finds the newline before the current line; with none, the line
        // starts at 0 and this is the last pass.
        const std::size_t start = printed.rfind('\n', end - 1);
        const std::size_t from = start == std::string::npos ? 0 : start + 1;
        std::string line = printed.substr(from, end - from);
        while (!line.empty() &&
               (line.back() == '\r' || line.back() == ' ' || line.back() == '\n')) {
            line.pop_back();
        }
        // qemu-user's report of the signal that ended a 32-bit child is
        // the emulator's, not the plug-in's.
        if (!line.empty() && line.rfind("qemu: uncaught target signal", 0) != 0) {
            last = line;
            break;
        }
        // Moving end onto that newline makes the next pass read the line before it.
        end = start == std::string::npos ? 0 : start;
    }
    constexpr std::size_t kMost = 160;
    return last.size() > kMost ? last.substr(0, kMost) + "..." : last;
}

std::string pluginNamed(const std::string& kind) {
    return "the plug-in" + (kind.empty() ? "" : " (" + kind + ")");
}

// The first matching case decides the wording: limit, hang, crash, other signal, exit, note, then
// a plain exit code. The child's last printed line is appended when there is one.
std::string childEndText(const EndFacts& f) {
    const std::string plugin = pluginNamed(f.kind);
    const std::string place = f.place.empty() ? "" : " " + f.place;
    std::string text;
    if (f.end.kind == ChildEnd::Kind::limited) {
        text = plugin + " " + f.end.detail + place +
               ", past its sandbox's limit; all its processes were ended";
    } else if (f.end.kind == ChildEnd::Kind::running) {
        text = plugin + " hung" + place + ": no " + (f.progress ? "progress" : "answer") + " for " +
               std::to_string(f.hungSeconds) + " s";
    } else if (!f.crash.empty() || (f.end.kind == ChildEnd::Kind::crashed && isCrash(f.end))) {
        text = plugin + " crashed (" + (f.crash.empty() ? f.end.detail : f.crash) + ")" + place;
    } else if (f.end.kind == ChildEnd::Kind::crashed) {
        text = plugin + "'s process was ended by a signal (" + f.end.detail + ")" + place;
    } else if (f.exitCalled) {
        // A non-negative exitCode is preferred over the process's own exit code.
        text = plugin + " called exit(" +
               std::to_string(f.exitCode >= 0 ? f.exitCode : f.end.code) + ")" + place;
    } else if (!f.note.empty()) {
        text = plugin + "'s process ended" + place + ": " + f.note;
    } else {
        text = plugin + " ended its process (exit code " + std::to_string(f.end.code) + ")" + place;
    }
    const std::string last = lastLineOf(f.printed);
    return last.empty() ? text : text + "; it printed last: " + last;
}

}  // namespace ostrel
