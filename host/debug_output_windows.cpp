#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "ostrel/host/debug_output.h"
#include "ostrel/host/wide.h"
#include "windows_imports.h"

namespace ostrel {

namespace {

// The first messages join what the plug-in prints; the later ones are
// counted, the last kept, and said when the process ends badly.
constexpr long long kWrittenAtOnce = 64;

std::mutex mutex;
DebugOutput taken;
// The last message not yet written, as a line, in memory of its own: it is
// written from a crash handler, which must not allocate.
char unsaid[260];
long long unsaidSince = 0;

void write(const char* text, std::size_t length) {
    DWORD done = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, static_cast<DWORD>(length), &done, nullptr);
}

// `message` as one line, cut to what `line` holds.
void asLine(const std::string& message, char* line, std::size_t room) {
    std::size_t length = message.find_first_of("\r\n");
    length = std::min(length == std::string::npos ? message.size() : length, room - 2);
    std::memcpy(line, message.data(), length);
    line[length] = '\n';
    line[length + 1] = '\0';
}

void take(const std::string& message) {
    std::lock_guard<std::mutex> lock(mutex);
    ++taken.messages;
    taken.last = message.substr(0, 256);
    asLine(message, unsaid, sizeof unsaid);
    if (taken.messages <= kWrittenAtOnce) {
        write(unsaid, std::strlen(unsaid));
        unsaid[0] = '\0';
    } else {
        ++unsaidSince;
    }
}

void WINAPI takeNarrow(LPCSTR message) { take(message != nullptr ? message : ""); }
void WINAPI takeWide(LPCWSTR message) { take(message != nullptr ? narrow(message) : ""); }

void* replacementFor(const char*, const char* name) {
    if (std::strcmp(name, "OutputDebugStringA") == 0) {
        return reinterpret_cast<void*>(&takeNarrow);
    }
    if (std::strcmp(name, "OutputDebugStringW") == 0) {
        return reinterpret_cast<void*>(&takeWide);
    }
    return nullptr;
}

}  // namespace

void captureDebugOutput(void* nativeHandle) { redirectImports(nativeHandle, replacementFor); }

DebugOutput debugOutput() {
    std::lock_guard<std::mutex> lock(mutex);
    return taken;
}

void sayLastDebugOutput() {
    // Without the lock: a crash may have come while it was held (and a
    // stack overflow leaves too little room to wait). A message taken in
    // another thread at this moment may come out cut.
    if (unsaid[0] == '\0') {
        return;
    }
    if (unsaidSince > 1) {
        char count[96];
        const int length =
            std::snprintf(count, sizeof count, "(%lld more messages to a debugger; the last:)\n",
                          unsaidSince - 1);
        write(count, static_cast<std::size_t>(length > 0 ? length : 0));
    }
    write(unsaid, std::strlen(unsaid));
    unsaid[0] = '\0';
    unsaidSince = 0;
}

}  // namespace ostrel
