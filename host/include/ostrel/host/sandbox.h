// A process of its own for a plug-in, the way hosts that sandbox plug-ins
// run them: the tool starts a child that owns nothing of the tool's, and
// whatever the plug-in does there (crash, call exit, hang, start processes,
// close descriptors, change folder, signal its process group, print) ends
// or touches only that child and what it started.
//
// The child:
// - has standard input on the null device and standard output and error in
//   a pipe the tool reads (the last lines are kept, bounded);
// - holds no descriptor or handle of the tool's but the shared memory (and,
//   on Linux, a control channel) the tool hands it;
// - runs in a session and process group of its own (Linux), or a job object
//   that ends every process in it when the check ends (Windows);
// - dies with the tool, and adopts every orphan the plug-in leaves, so that
//   ending the child's tree ends them all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <spawn.h>
#endif

namespace ostrel {

// The processes a sandbox in namespaces holds at most, all of its child's
// together: far more than an honest plug-in starts, even one that starts a
// helper for each of hundreds of instances.
constexpr int kMostProcesses = 4096;

// The most memory a tool can share with one child, in bytes: on Linux, as
// much as the user's file-size limit (ulimit -f) lets a file hold.
std::size_t sharedMemoryLimit();

// How a token names memory kept in a file (a child under wine maps it),
// memory handed over as a descriptor (Linux), and memory whose handle the
// child reads from its standard input (Windows: the tool duplicates it into
// the child, so no command line names it and no other child inherits it).
constexpr const char* kFileToken = "file:";
constexpr const char* kDescriptorToken = "fd:";
constexpr const char* kInputToken = "stdin";

// Memory the tool shares with one child, named by a token the child adopts
// it by. It is gone when both have let go of it, however they end. (On
// Linux, a memory descriptor handed to the child, which no other process
// can open; on Windows, a file mapping whose handle the tool duplicates
// into the child.)
class SharedMemory {
public:
    static std::unique_ptr<SharedMemory> create(std::size_t bytes, std::string& error);
#if !defined(_WIN32)
    // Linux, for a child under wine: a file of the tool's in /dev/shm, which
    // only the tool's user can open; the token names it by its wine path.
    // Its name goes once the child holds it (forget) or with this object.
    static std::unique_ptr<SharedMemory> createFile(std::size_t bytes, std::string& error);
    void forget();
    // The descriptor to hand a child, or -1 where the token names the memory.
    int descriptor() const;
    // Takes over a mapping made elsewhere: its handle (-1: none), and the
    // file it is kept in, or kDescriptorToken.
    static std::unique_ptr<SharedMemory> wrap(std::intptr_t handle, void* base, std::size_t bytes,
                                              const std::string& file);
    // What the child adopts the memory by.
    std::string token() const;
#else
    // Takes over a view of a mapping made elsewhere.
    static std::unique_ptr<SharedMemory> wrap(std::intptr_t mapping, void* base, std::size_t bytes);
#endif
    // In the child: the memory named by `token`.
    static std::unique_ptr<SharedMemory> adopt(const std::string& token, std::string& error);
    ~SharedMemory();
    SharedMemory(const SharedMemory&) = delete;
    SharedMemory& operator=(const SharedMemory&) = delete;

    void* data() const { return base; }
    std::size_t size() const { return bytes; }
    // The platform's handle (Windows: the one duplicated into the child).
    std::intptr_t native() const { return handle; }

private:
    SharedMemory(std::intptr_t handle, void* base, std::size_t bytes)
        : handle(handle), base(base), bytes(bytes) {}
    std::intptr_t handle;
    void* base;
    std::size_t bytes;
    std::string file;  // Linux: the file the memory is kept in, or how else it is shared
};

// How a child ended, or why a wait stopped.
struct ChildEnd {
    enum class Kind {
        running,      // the wait's time ran out; the child still runs
        exited,       // it ended with an exit code
        crashed,      // a signal or an exception ended it
        interrupted,  // the tool was told to stop (interruptSandboxes)
        notStarted,
        limited,  // its processes passed a limit of the sandbox: `detail` says which
    } kind = Kind::running;
    long code = 0;       // the exit code, signal or exception number
    std::string detail;  // the crash's name, or why the child did not start
};

// What is known of how a plug-in's process ended, for childEndText.
struct EndFacts {
    ChildEnd end;             // how the process ended (running: it hung, and was ended)
    std::string crash;        // a crash the process caught and named itself, or empty
    bool exitCalled = false;  // the plug-in called exit
    long exitCode = -1;       // what it passed to exit; -1: the process's exit code says it
    std::string note;         // why the process ended by itself, if it said
    std::string place;        // where the plug-in was: "in effClose (1)", or empty
    std::string kind;         // the plug-in's binary kind, where it is not the tool's own
    std::string printed;      // what the process printed
    int hungSeconds = 0;      // how long a process that hung went without an answer
    bool progress = false;    // it hung while processing: without progress
};

// The plug-in as messages name it: "the plug-in", with its binary kind
// where that is not the tool's own ("the plug-in (32-bit Linux)").
std::string pluginNamed(const std::string& kind);

// How the plug-in's process ended, in the words every tool uses: "the
// plug-in (32-bit Windows, under wine) crashed (access violation) in
// effClose (1); it printed last: ...".
std::string childEndText(const EndFacts& facts);

// Whether a child that a signal or exception ended crashed (a fault of
// its own: segmentation fault, abort, ...), rather than being ended by
// someone's signal (terminated, killed, ...).
bool isCrash(const ChildEnd& end);

#if defined(_WIN32)
// A Windows exception code by name: "access violation", "stack overflow"
// and the like; "exception 0x..." for others.
std::string exceptionName(unsigned long code);
#endif

class Sandbox {
public:
    Sandbox();
    ~Sandbox();  // ends the child and everything it started
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    // Starts `program` with "--sandbox TOKEN" and then `arguments`: the
    // child passes TOKEN to enterSandbox(). With `control` (Linux), a
    // byte stream joins the two (controlIn() and controlOut()).
    bool start(const std::string& program, const std::vector<std::string>& arguments,
               SharedMemory* memory, bool control, std::string& error);
#if !defined(_WIN32)
    // Linux: the next start runs `program` through `loader` (wine), with
    // `environment` ("NAME=value") added. The control stream is then the
    // child's standard input and output, and its errors alone are read.
    void runUnder(const std::string& loader, const std::vector<std::string>& environment);
    // Linux: the next start runs the child in namespaces of its own (user,
    // PID, IPC, mount, with a /proc of their own), where the kernel gives
    // them, under `init` (a program that serves "--sandbox-init":
    // runSandboxInit), which keeps its processes to the sandbox's limits.
    // With `filesReadOnly` (--isolation files), the child changes no file
    // and has no network, or does not start. Not with a loader.
    void isolateUnder(const std::string& init, bool filesReadOnly = false) {
        initProgram = init;
        readOnlyFiles = filesReadOnly;
    }
#endif

    // Waits until the child ends, for at most `seconds` (a negative time:
    // no limit), reading what it prints meanwhile.
    ChildEnd wait(double seconds);
    // Waits until the control channel has a message (answers running), the
    // child ends, the tool is interrupted, or `seconds` pass with no
    // message (answers running too: readable() tells the two apart).
    ChildEnd waitForMessage(double seconds);
    bool readable() const;

    // Whether a process the child started still runs (the child itself
    // running on).
    bool othersRunning();

    // Ends the child if it still runs and every process it started, and
    // collects them. Answers how many processes besides the child were
    // still running. Safe to call again.
    int end();

    // How the child ended, once it has (kind running before).
    const ChildEnd& ended() const { return end_; }
    bool alive() const { return started && end_.kind == ChildEnd::Kind::running; }
    int controlIn() const { return control; }
    int controlOut() const { return controlWrite >= 0 ? controlWrite : control; }
    // What the child printed: the last lines, at most a few kilobytes.
    std::string printed() const { return log; }
    // The last line it printed that is not empty, cut to 160 bytes: often
    // the reason a plug-in gives before it ends the process.
    std::string lastLine() const;
    // Reads what the child printed so far without waiting.
    void drain();

private:
    bool collect(bool block);
    void keep(const char* bytes, std::size_t size);  // to the log, trimmed
#if !defined(_WIN32)
    // The two waits above: `message` is the descriptor whose message ends
    // the wait, or -1.
    ChildEnd waitOn(int message, double seconds);
    // In namespaces: what init says, waiting at most `milliseconds` for
    // its first record; and how many processes run besides the child, by
    // init's count (-1: no answer).
    void hear(int milliseconds);
    int askRunning();
#endif

    bool started = false;
    ChildEnd end_;
    std::intptr_t process = -1;  // pid, or process handle
#if defined(_WIN32)
    std::intptr_t job = -1;  // the job object
#endif
    std::intptr_t output = -1;  // the read end of the child's output
    int control = -1;           // the control stream's end the tool reads (and writes)
    int controlWrite = -1;      // where the tool writes, when that is another pipe
    int exitWatch = -1;         // Linux: a descriptor readable when the child ends
    std::string loader;         // Linux: what runs the program
    std::vector<std::string> environment;
    std::string log;
    std::string initProgram;     // Linux: the init of a sandbox in namespaces, or empty
    bool isolated = false;       // this child runs in namespaces, under init
    bool readOnlyFiles = false;  // and changes no file
    int initChannel = -1;        // init's channel to the tool
    // What init has said.
    struct Told {
        bool ended = false;  // how the child ended: its wait status
        int status = 0;
        int strays = 0;     // processes still running at the end
        int running = -1;   // the last answer to kAskRunning
        std::string limit;  // the limit the processes passed, as messages say it
    } told;
};

// The last line of `printed` that is not empty (nor qemu-user's report of
// a signal), cut to 160 bytes.
std::string lastLineOf(const std::string& printed);

// In the child, first: dies with its parent, adopts the orphans of every
// process the plug-in starts, keeps nothing of the tool's, and answers the
// shared memory the tool handed over (null with `error` set on failure).
// `token` is the argument that followed "--sandbox".
std::unique_ptr<SharedMemory> enterSandbox(const std::string& token, std::string& error);
// In the child: the control channel (Linux), -1 if none was given.
int sandboxControl();

#if !defined(_WIN32)
// Linux: starts `program` (posix_spawn) as a helper of the tool's own
// (wine's), in a session of its own whose processes are never ended, nor
// collected, as what a plug-in left behind; answers posix_spawn's error.
int spawnHelper(pid_t& pid, const char* program, const posix_spawn_file_actions_t& actions,
                char* const argv[], char* const envp[]);
// Linux: the tool's environment ("NAME=value" each), with `added` set over
// it: a name given there replaces the tool's own.
std::vector<std::string> environmentWith(const std::vector<std::string>& added);
// Linux: the tool is a library in someone else's program (the Python
// module), whose other children are that program's own. So the program is
// not made the subreaper of what the sandboxes start, and what a plug-in
// leaves running is looked for in its sandbox's session alone. Called
// before the first sandbox starts.
void shareTheProcess();
#endif

// What protection the sandboxes of this run lack that they have where the
// kernel gives it, in a sentence for the user: answered once, by the first
// call after a sandbox met the lack; empty otherwise.
std::string sandboxNotice();

#if !defined(_WIN32)
// Linux: this process's memory, descriptors and /proc entries closed to the
// user's other processes (it is not dumpable), as a tool that runs plug-ins
// it cannot trust keeps itself; no library in someone else's program does.
void keepToolToItself();
// What a program does when started as a sandbox's child, from the words
// after its name; nothing when they are not a child's.
using ChildMain = std::optional<int> (*)(const std::vector<std::string>& args);
// Linux: the first process of a sandbox in namespaces (the words after
// the program's name, from "--sandbox-init"). A child that runs the same
// program is `childMain`, called in the process init forks, without
// loading the program again. Answers the exit code.
int runSandboxInit(const std::vector<std::string>& args, ChildMain childMain);
#endif

// Makes every wait of every sandbox answer `interrupted` from now on; safe
// in a signal handler. A tool calls it when told to stop, then ends its
// sandboxes and exits.
void interruptSandboxes();
bool sandboxesInterrupted();

}  // namespace ostrel
