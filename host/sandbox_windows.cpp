// Windows: the child starts suspended, with a restricted token of low
// integrity, joins a job object that ends every process in it when the
// job's last handle closes (the tool's, at the end of the check or when the
// tool dies), and inherits no handle but the two the tool names: its
// standard input (the null device, or a pipe that hands it the shared
// memory's handle, duplicated into it) and its output pipe.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "ostrel/host/binary_format.h"
#include "ostrel/host/sandbox.h"
#include "ostrel/host/wide.h"
#include "sandbox_common.h"

namespace ostrel {

namespace {

std::string lastError(const char* what) {
    return std::string(what) + " (error " + std::to_string(GetLastError()) + ")";
}

// Command-line quoting that the C runtime's parser undoes exactly.
std::wstring quoted(const std::wstring& word) {
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : word) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        out.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(2 * backslashes, L'\\');
    return out + L"\"";
}

HANDLE handleOf(std::intptr_t value) { return reinterpret_cast<HANDLE>(value); }

}  // namespace

std::string exceptionName(unsigned long code) {
    switch (code) {
    case 0xC0000005ul: return "access violation";
    case 0xC00000FDul: return "stack overflow";
    case 0xC0000094ul: return "integer division by zero";
    case 0xC000001Dul: return "illegal instruction";
    case 0xC0000409ul: return "fast fail";
    case 0xE06D7363ul: return "an uncaught exception, code 0xE06D7363";
    default: return "exception " + hexText(static_cast<std::uint32_t>(code));
    }
}

bool isCrash(const ChildEnd& end) { return end.kind == ChildEnd::Kind::crashed; }

// ---- shared memory ----------------------------------------------------------------

std::size_t sharedMemoryLimit() { return SIZE_MAX; }

std::unique_ptr<SharedMemory> SharedMemory::create(std::size_t bytes, std::string& error) {
    HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE,
                                        static_cast<DWORD>(static_cast<std::uint64_t>(bytes) >> 32),
                                        static_cast<DWORD>(bytes), nullptr);
    if (mapping == nullptr) {
        error = lastError("cannot make memory to share with the plug-in's process");
        return nullptr;
    }
    void* base = MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, bytes);
    if (base == nullptr) {
        error = lastError("cannot map memory to share with the plug-in's process");
        CloseHandle(mapping);
        return nullptr;
    }
    return std::unique_ptr<SharedMemory>(
        new SharedMemory(reinterpret_cast<std::intptr_t>(mapping), base, bytes));
}

namespace {

// Memory a Linux tool shares with a child under wine: a file of its own,
// which the child maps through wine's drive of the whole file system.
std::unique_ptr<SharedMemory> adoptFile(const std::string& path, std::string& error) {
    HANDLE file = CreateFileW(widen(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    LARGE_INTEGER size{};
    if (file == INVALID_HANDLE_VALUE || !GetFileSizeEx(file, &size) || size.QuadPart <= 0) {
        error = lastError("cannot open the shared memory's file");
        if (file != INVALID_HANDLE_VALUE) {
            CloseHandle(file);
        }
        return nullptr;
    }
    HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READWRITE, 0, 0, nullptr);
    CloseHandle(file);
    void* base =
        mapping != nullptr ? MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0) : nullptr;
    if (base == nullptr) {
        error = lastError("cannot map the shared memory's file");
        if (mapping != nullptr) {
            CloseHandle(mapping);
        }
        return nullptr;
    }
    return SharedMemory::wrap(reinterpret_cast<std::intptr_t>(mapping), base,
                              static_cast<std::size_t>(size.QuadPart));
}

}  // namespace

std::unique_ptr<SharedMemory> SharedMemory::wrap(std::intptr_t handle, void* base,
                                                 std::size_t bytes) {
    return std::unique_ptr<SharedMemory>(new SharedMemory(handle, base, bytes));
}

namespace {

// The line the tool wrote to this process's standard input.
std::string inputLine() {
    std::string line;
    char c = 0;
    DWORD got = 0;
    while (line.size() < 64 && ReadFile(GetStdHandle(STD_INPUT_HANDLE), &c, 1, &got, nullptr) &&
           got == 1 && c != '\n') {
        line += c;
    }
    return line;
}

}  // namespace

std::unique_ptr<SharedMemory> SharedMemory::adopt(const std::string& token, std::string& error) {
    if (token.rfind(kFileToken, 0) == 0) {
        return adoptFile(token.substr(std::strlen(kFileToken)), error);
    }
    // "HANDLE:SIZE", from standard input
    const std::string given = token == kInputToken ? inputLine() : token;
    unsigned long long handle = 0, bytes = 0;
    if (std::sscanf(given.c_str(), "%llu:%llu", &handle, &bytes) != 2 || bytes == 0) {
        error = "no shared memory was handed over";
        return nullptr;
    }
    HANDLE mapping = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(handle));
    void* base = MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, static_cast<SIZE_T>(bytes));
    if (base == nullptr) {
        error = lastError("cannot map the shared memory");
        return nullptr;
    }
    return std::unique_ptr<SharedMemory>(new SharedMemory(static_cast<std::intptr_t>(handle), base,
                                                          static_cast<std::size_t>(bytes)));
}

SharedMemory::~SharedMemory() {
    UnmapViewOfFile(base);
    CloseHandle(handleOf(handle));
}

// ---- the tool's side ------------------------------------------------------------------

Sandbox::Sandbox() = default;

Sandbox::~Sandbox() { end(); }

namespace {

// A job object that ends every process in it when its last handle closes
// (the tool's), or null where none can be made.
HANDLE killingJob() {
    HANDLE jobObject = CreateJobObjectW(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
    if (jobObject != nullptr) {
        SetInformationJobObject(jobObject, JobObjectExtendedLimitInformation, &limits,
                                sizeof limits);
    }
    return jobObject;
}

std::wstring commandLine(const std::string& program, const std::string& token,
                         const std::vector<std::string>& arguments) {
    std::wstring line = quoted(widen(program)) + L" --sandbox " + quoted(widen(token));
    for (const std::string& argument : arguments) {
        line += L" " + quoted(widen(argument));
    }
    return line;
}

// The child's token: this process's, with every privilege but the one
// every process keeps taken away, at low integrity. On Windows a process
// of low integrity cannot open one of the user's usual (medium) integrity
// for anything but a query: not to end it, suspend its threads, read or
// write its memory or take its handles, so the plug-in cannot reach the
// tool's process that way, nor write where the user's files are. Null
// where Windows gives none; wine takes the token and enforces none of it.
HANDLE restrictedToken() {
    HANDLE own = nullptr, restricted = nullptr;
    if (!OpenProcessToken(
            GetCurrentProcess(),
            TOKEN_DUPLICATE | TOKEN_QUERY | TOKEN_ASSIGN_PRIMARY | TOKEN_ADJUST_DEFAULT, &own)) {
        return nullptr;
    }
    const BOOL made = CreateRestrictedToken(own, DISABLE_MAX_PRIVILEGE, 0, nullptr, 0, nullptr, 0,
                                            nullptr, &restricted);
    CloseHandle(own);
    if (!made) {
        return nullptr;
    }
    SID_IDENTIFIER_AUTHORITY authority = SECURITY_MANDATORY_LABEL_AUTHORITY;
    PSID low = nullptr;
    BOOL lowered = FALSE;
    if (AllocateAndInitializeSid(&authority, 1, SECURITY_MANDATORY_LOW_RID, 0, 0, 0, 0, 0, 0, 0,
                                 &low)) {
        TOKEN_MANDATORY_LABEL label{};
        label.Label.Sid = low;
        label.Label.Attributes = SE_GROUP_INTEGRITY;
        lowered = SetTokenInformation(restricted, TokenIntegrityLevel, &label,
                                      static_cast<DWORD>(sizeof label + GetLengthSid(low)));
        FreeSid(low);
    }
    if (!lowered) {
        CloseHandle(restricted);
        return nullptr;
    }
    return restricted;
}

// Starts `program` suspended with `token` (or this process's), inheriting
// only `inherited`, with standard input `nothing` and output and errors
// into `writeEnd`. Answers 0 or the error number.
DWORD createSuspended(const std::string& program, std::wstring line, std::vector<HANDLE> inherited,
                      HANDLE token, HANDLE nothing, HANDLE writeEnd, PROCESS_INFORMATION& child) {
    SIZE_T listSize = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &listSize);
    std::vector<char> listMemory(listSize);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(listMemory.data());
    InitializeProcThreadAttributeList(list, 1, 0, &listSize);
    UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                              inherited.size() * sizeof(HANDLE), nullptr, nullptr);
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = nothing;
    startup.StartupInfo.hStdOutput = writeEnd;
    startup.StartupInfo.hStdError = writeEnd;
    startup.lpAttributeList = list;
    const DWORD flags = DETACHED_PROCESS | CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT;
    const BOOL ok =
        token != nullptr
            ? CreateProcessAsUserW(token, widen(program).c_str(), line.data(), nullptr, nullptr,
                                   TRUE, flags, nullptr, nullptr, &startup.StartupInfo, &child)
            : CreateProcessW(widen(program).c_str(), line.data(), nullptr, nullptr, TRUE, flags,
                             nullptr, nullptr, &startup.StartupInfo, &child);
    const DWORD failed = ok ? 0 : GetLastError();
    DeleteProcThreadAttributeList(list);
    return failed;
}

// Gives the suspended `child` its own handle of `memory`, and writes
// "HANDLE:SIZE" into its standard input, whose other end `pipe` is.
void handOver(const SharedMemory& memory, HANDLE child, HANDLE pipe) {
    HANDLE theirs = nullptr;
    DuplicateHandle(GetCurrentProcess(), handleOf(memory.native()), child, &theirs, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
    const std::string line = std::to_string(reinterpret_cast<std::uintptr_t>(theirs)) + ":" +
                             std::to_string(memory.size()) + "\n";
    DWORD wrote = 0;
    WriteFile(pipe, line.data(), static_cast<DWORD>(line.size()), &wrote, nullptr);
    CloseHandle(pipe);
}

}  // namespace

bool Sandbox::start(const std::string& program, const std::vector<std::string>& arguments,
                    SharedMemory* memory, bool, std::string& error) {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inheritable, 0)) {
        error = lastError("cannot make a pipe for the plug-in's process");
        return false;
    }
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    // Standard input: the null device, or a pipe that hands the child its
    // memory's handle.
    HANDLE nothing = nullptr, handover = nullptr;
    if (memory == nullptr) {
        nothing = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              &inheritable, OPEN_EXISTING, 0, nullptr);
    } else if (CreatePipe(&nothing, &handover, &inheritable, 0)) {
        SetHandleInformation(handover, HANDLE_FLAG_INHERIT, 0);
    }
    HANDLE jobObject = killingJob();
    // Only these handles reach the child.
    std::vector<HANDLE> inherited{nothing, writeEnd};
    const std::string memoryToken =
        memory != nullptr ? kInputToken : std::to_string(GetCurrentProcessId());
    PROCESS_INFORMATION child{};
    HANDLE token = restrictedToken();
    // Wine now and then fails a process creation with an internal error
    // (seen while many crashed processes were being torn down), and starts
    // the same process a moment later. Other errors stand at once.
    DWORD failed = 0;
    for (int attempt = 0; attempt < 5; ++attempt) {
        failed = createSuspended(program, commandLine(program, memoryToken, arguments), inherited,
                                 token, nothing, writeEnd, child);
        if (failed != ERROR_INTERNAL_ERROR) {
            break;
        }
        Sleep(200);
    }
    CloseHandle(writeEnd);
    CloseHandle(nothing);
    if (token != nullptr) {
        CloseHandle(token);
    }
    if (failed != 0) {
        if (handover != nullptr) {
            CloseHandle(handover);
        }
        CloseHandle(readEnd);
        if (jobObject != nullptr) {
            CloseHandle(jobObject);
        }
        error = "cannot start " + program + " (error " + std::to_string(failed) + ")";
        end_ = {ChildEnd::Kind::notStarted, static_cast<long>(failed), error};
        return false;
    }
    if (jobObject != nullptr) {
        AssignProcessToJobObject(jobObject, child.hProcess);
    }
    if (memory != nullptr) {
        handOver(*memory, child.hProcess, handover);
    }
    ResumeThread(child.hThread);
    CloseHandle(child.hThread);
    started = true;
    process = reinterpret_cast<std::intptr_t>(child.hProcess);
    job = reinterpret_cast<std::intptr_t>(jobObject);
    output = reinterpret_cast<std::intptr_t>(readEnd);
    end_ = {};
    return true;
}

bool Sandbox::collect(bool block) {
    if (!started || end_.kind != ChildEnd::Kind::running) {
        return !alive();
    }
    if (WaitForSingleObject(handleOf(process), block ? INFINITE : 0) != WAIT_OBJECT_0) {
        return false;
    }
    DWORD code = 0;
    GetExitCodeProcess(handleOf(process), &code);
    if (code >= 0xC0000000ul) {
        end_ = {ChildEnd::Kind::crashed, static_cast<long>(code), exceptionName(code)};
    } else {
        end_ = {ChildEnd::Kind::exited, static_cast<long>(code), ""};
    }
    return true;
}

void Sandbox::drain() {
    if (output == -1) {
        return;
    }
    char buffer[4096];
    for (;;) {
        DWORD available = 0;
        if (!PeekNamedPipe(handleOf(output), nullptr, 0, nullptr, &available, nullptr)) {
            CloseHandle(handleOf(output));  // every writer is gone
            output = -1;
            return;
        }
        if (available == 0) {
            return;
        }
        DWORD got = 0;
        if (!ReadFile(handleOf(output), buffer, std::min<DWORD>(available, sizeof buffer), &got,
                      nullptr) ||
            got == 0) {
            return;
        }
        keep(buffer, got);
    }
}

ChildEnd Sandbox::wait(double seconds) {
    const bool limited = seconds >= 0.0;
    const auto deadline = sandbox::deadlineAfter(limited ? seconds : 0.0);
    for (;;) {
        drain();
        if (collect(false)) {
            drain();
            return end_;
        }
        if (sandboxesInterrupted()) {
            return {ChildEnd::Kind::interrupted, 0, ""};
        }
        if (limited && sandbox::Clock::now() >= deadline) {
            return end_;
        }
        WaitForSingleObject(handleOf(process), sandbox::kSliceMs);
    }
}

ChildEnd Sandbox::waitForMessage(double seconds) { return wait(seconds); }

bool Sandbox::readable() const { return false; }

namespace {

// The processes of `job` besides `self`: what the plug-in started.
int othersIn(HANDLE job, HANDLE self) {
    struct {
        JOBOBJECT_BASIC_PROCESS_ID_LIST list;
        ULONG_PTR more[255];
    } ids{};
    ids.list.NumberOfAssignedProcesses = 256;
    const DWORD child = GetProcessId(self);
    int others = 0;
    if (QueryInformationJobObject(job, JobObjectBasicProcessIdList, &ids, sizeof ids, nullptr)) {
        for (DWORD i = 0; i < ids.list.NumberOfProcessIdsInList && i < 256; ++i) {
            others += ids.list.ProcessIdList[i] != child ? 1 : 0;
        }
    }
    return others;
}

void closeHandle(std::intptr_t& handle) {
    if (handle != -1) {
        CloseHandle(handleOf(handle));
        handle = -1;
    }
}

}  // namespace

bool Sandbox::othersRunning() {
    return alive() && job != -1 && othersIn(handleOf(job), handleOf(process)) > 0;
}

int Sandbox::end() {
    if (!started) {
        return 0;
    }
    int strays = 0;
    if (job != -1) {
        strays = othersIn(handleOf(job), handleOf(process));
        TerminateJobObject(handleOf(job), 1);
    } else if (alive()) {
        TerminateProcess(handleOf(process), 1);
    }
    collect(true);
    drain();
    closeHandle(job);
    closeHandle(output);
    closeHandle(process);
    started = false;
    return strays;
}

// ---- the child's side --------------------------------------------------------------

std::unique_ptr<SharedMemory> enterSandbox(const std::string& token, std::string& error) {
    // The job object ends this process, and all it starts, with the tool.
    // A Linux tool (this process under wine) names a file instead: its own
    // sandbox ends what this process starts.
    const std::size_t file = token.find(kFileToken);
    return SharedMemory::adopt(file == std::string::npos ? token : token.substr(file), error);
}

int sandboxControl() { return -1; }

}  // namespace ostrel
