// Windows: children started with CreateProcess, waited for with a
// deadline; a crash is named by its exception code, which is also the exit
// code of a process that an exception ended.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "isolation.h"
#include "ostrel/host/binary_format.h"

namespace ostrel {

namespace {

// Remains invalid until openVerdictFile succeeds; onCrash, onFatal and writeVerdict all write
// through it.
HANDLE verdictFile = INVALID_HANDLE_VALUE;

std::string exceptionName(unsigned long code) {
    switch (code) {
    case 0xC0000005ul: return "access violation";
    case 0xC00000FDul: return "stack overflow";
    case 0xC0000094ul: return "integer division by zero";
    case 0xC000001Dul: return "illegal instruction";
    case 0xC0000409ul: return "fast fail";
    // Unlisted codes become "exception " followed by their hex text.
    default: return "exception " + hexText(static_cast<std::uint32_t>(code));
    }
}

// Command-line quoting that the C runtime's parser undoes exactly.
std::string quoted(const std::string& word) {
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (char c : word) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        out.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    out.append(2 * backslashes, '\\');
    return out + "\"";
}

void writeAll(const std::string& text) {
    DWORD written = 0;
    WriteFile(verdictFile, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

// The last filter: it writes the crash line, then lets the process end with the exception code.
// runChild in the parent reads that exit code back as a crash.
LONG WINAPI onCrash(EXCEPTION_POINTERS* info) {
    const unsigned long code = info->ExceptionRecord->ExceptionCode;
    char line[64];
    std::snprintf(line, sizeof line, "CRASH %s\n", exceptionName(code).c_str());
    DWORD written = 0;
    WriteFile(verdictFile, line, static_cast<DWORD>(std::strlen(line)), &written, nullptr);
    return EXCEPTION_EXECUTE_HANDLER;  // ends the process with the code
}

// Seen before any handler of the plug-in's: only a stack overflow, which
// leaves no room for the search that would reach onCrash.
LONG WINAPI onFatal(EXCEPTION_POINTERS* info) {
    // All other codes pass on untouched to the handlers that follow.
    if (info->ExceptionRecord->ExceptionCode != EXCEPTION_STACK_OVERFLOW) {
        return EXCEPTION_CONTINUE_SEARCH;
    }
    const char line[] = "CRASH stack overflow\n";
    DWORD written = 0;
    WriteFile(verdictFile, line, sizeof line - 1, &written, nullptr);
    // Ends the process at once with the overflow code, since there may be no stack left for the
    // usual unwinding.
    TerminateProcess(GetCurrentProcess(), EXCEPTION_STACK_OVERFLOW);
    return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

std::string selfPath() {
    char path[MAX_PATH * 4];
    // The buffer is four times MAX_PATH, so longer paths still fit.
    const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    return std::string(path, length);
}

std::string scratchFolder() {
    char path[MAX_PATH + 1];
    const DWORD length = GetTempPathA(sizeof path, path);
    std::string folder(path, length);
    while (!folder.empty() && (folder.back() == '\\' || folder.back() == '/')) {
        folder.pop_back();
    }
    return folder.empty() ? "." : folder;
}

ChildEnd runChild(const std::string& program, const std::vector<std::string>& arguments,
                  const std::string& logFile, int timeoutSeconds) {
    // Each word is quoted, so spaces and quotes reach the child unchanged.
    std::string line = quoted(program);
    for (const std::string& argument : arguments) {
        line += " " + quoted(argument);
    }
    // Both handles are made inheritable, because the child gets its standard handles only by
    // inheriting them (bInheritHandles is TRUE).
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE log = CreateFileA(logFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    HANDLE nothing = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                 OPEN_EXISTING, 0, nullptr);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nothing;
    startup.hStdOutput = log;
    startup.hStdError = log;
    PROCESS_INFORMATION process{};
    const DWORD started = GetTickCount();
    const BOOL ok = CreateProcessA(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                                   CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process);
    // Read before CloseHandle, which could overwrite the last error.
    const DWORD error = GetLastError();
    // The child holds its own inherited copies, so the parent's copies can close either way.
    CloseHandle(log);
    CloseHandle(nothing);
    if (!ok) {
        return {ChildEnd::Kind::notStarted, static_cast<long>(error),
                "CreateProcess failed with error " + std::to_string(error), 0.0};
    }
    CloseHandle(process.hThread);
    // Any result other than WAIT_OBJECT_0 counts as a timeout, including a failed wait. The child
    // is then forced to end with code 1 and waited for, so it has truly gone before the handle
    // closes.
    const DWORD waited =
        WaitForSingleObject(process.hProcess, static_cast<DWORD>(timeoutSeconds) * 1000u);
    // Unsigned DWORD subtraction still gives the right elapsed time if the tick count wraps once
    // in between.
    const double seconds = (GetTickCount() - started) / 1000.0;
    if (waited != WAIT_OBJECT_0) {
        TerminateProcess(process.hProcess, 1);
        WaitForSingleObject(process.hProcess, INFINITE);
        CloseHandle(process.hProcess);
        return {ChildEnd::Kind::timedOut, 0, "", seconds};
    }
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    // Codes from 0xC0000000 up count as crashes. For example, 0xC0000005 gives crashed with
    // "access violation", while 3 gives exited with code 3.
    if (code >= 0xC0000000ul) {
        return {ChildEnd::Kind::crashed, static_cast<long>(code), exceptionName(code), seconds};
    }
    return {ChildEnd::Kind::exited, static_cast<long>(code), "", seconds};
}

bool openVerdictFile(const std::string& path) {
    // Replaces any earlier verdict file. Other processes may read it while it is open.
    verdictFile = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    return verdictFile != INVALID_HANDLE_VALUE;
}

void writeVerdict(const Verdict& verdict) {
    writeAll(verdict.outcome == Outcome::pass   ? "PASS\n"
             : verdict.outcome == Outcome::fail ? "FAIL\n"
                                                : "SKIP\n");
    writeAll(verdict.detail + "\n");
    // Pushes both lines to the file before returning.
    FlushFileBuffers(verdictFile);
}

void guardCrashes() {
    // Room kept on this thread's stack for the handler, so that a stack
    // overflow is reported too.
    ULONG room = 64 * 1024;
    // Applies only to the calling thread.
    SetThreadStackGuarantee(&room);
    // The first argument of 0 adds onFatal last among vectored handlers. Vectored handlers still
    // run before frame-based ones, so a stack overflow is seen without the search for onCrash.
    AddVectoredExceptionHandler(0, onFatal);
    // Every exception that no one handles reaches onCrash.
    SetUnhandledExceptionFilter(onCrash);
}

}  // namespace ostrel
