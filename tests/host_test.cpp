// The real plug-in binary of this target, loaded through the platform's
// loader and driven through its record alone, as a host drives it.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <dirent.h>
#endif

#include "ostrel/host/alloc_watch.h"
#include "ostrel/host/binary_format.h"
#include "ostrel/host/host.h"
#include "ostrel/host/plugin.h"
#include "ostrel/host/plugin_library.h"
#include "ostrel/host/sandbox.h"
#include "ostrel/test/centre_formula.h"

namespace {

using namespace ostrel;

// Loads the library and, when that works, passes its native handle to alloc::watchModule before
// anything is counted; a failure is recorded as a non-fatal expectation carrying the loader's
// error and still answers null, so every caller checks the result.
std::unique_ptr<PluginLibrary> loadOrFail(const std::string& path) {
    std::string error;
    auto library = PluginLibrary::load(path, error);
    EXPECT_NE(library, nullptr) << error;
    if (library != nullptr) {
        alloc::watchModule(library->nativeHandle());
    }
    return library;
}

// One library is loaded for the whole suite and shared through a static pointer, while each test
// gets a fresh fixture and so a fresh Host; SetUp stops a test at once if the suite's load failed.
class HostTest : public ::testing::Test {
protected:
    // release() moves ownership from the unique_ptr into the raw static, which TearDownTestSuite
    // deletes and then sets to null.
    static void SetUpTestSuite() { library = loadOrFail(OSTREL_PLUGIN).release(); }
    static void TearDownTestSuite() {
        delete library;
        library = nullptr;
    }
    void SetUp() override { ASSERT_NE(library, nullptr); }

    // Creates an instance from the shared library with this test's host and wraps the record in a
    // Plugin with that same host; on failure the error is recorded non-fatally and null is
    // answered, so callers ASSERT before use.
    std::unique_ptr<Plugin> create() {
        std::string error;
        AEffect* effect = library->create(host, error);
        EXPECT_NE(effect, nullptr) << error;
        return effect != nullptr ? std::make_unique<Plugin>(effect, host) : nullptr;
    }

    static PluginLibrary* library;
    // Built anew for each test, so its version answer and its list of calls start fresh, which the
    // checks on calls()[0] rely on.
    Host host;
};

PluginLibrary* HostTest::library = nullptr;

// ---- creating instances ----------------------------------------------------

TEST_F(HostTest, HostAnsweringVersionZeroGetsNothing) {
    // A host answering version 0 must be refused before main allocates: the thread's allocation
    // events are compared around the call, but only where this build can watch allocations.
    host.version = 0;
    const bool watched = alloc::available();
    const alloc::Counts before = alloc::threadCounts();
    EXPECT_EQ(host.create(library->entry()), nullptr);
    if (watched) {
        EXPECT_EQ(alloc::threadCounts().events, before.events) << "main allocated";
    }
    // Exactly one callback, the version query with a null effect and every argument zero or null;
    // nothing else is asked before the refusal.
    const std::vector<HostCall> calls = host.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].effect, nullptr);
    EXPECT_EQ(calls[0].opcode, audioMasterVersion);
    EXPECT_EQ(calls[0].index, 0);
    EXPECT_EQ(calls[0].value, 0);
    EXPECT_EQ(calls[0].ptr, nullptr);
    EXPECT_EQ(calls[0].opt, 0.0f);

    // The library's create path turns the same refusal into an error that names the file.
    std::string error;
    EXPECT_EQ(library->create(host, error), nullptr);
    EXPECT_EQ(error, library->path() + ": main answered null (no instance created)");
}

// A null callback must give null rather than a call through it.
TEST_F(HostTest, NoHostCallbackNoInstance) { EXPECT_EQ(library->entry()(nullptr), nullptr); }

// The instance, then its program table: whichever cannot be allocated,
// main answers null and keeps nothing.
TEST_F(HostTest, OutOfMemoryGivesNullAndKeepsNothing) {
    if (!alloc::available()) {
        GTEST_SKIP() << "allocations are not visible in this build";
    }
    std::string error;
    Plugin(library->create(host, error), host).close();  // the C runtime's first-use setup
    // Each pass makes one of main's two allocations fail in turn and turns failing off again
    // before counting, so heapBlocks must equal its earlier count: whatever main had allocated
    // before the failure it freed.
    for (int failing : {1, 2}) {
        const std::int64_t before = alloc::heapBlocks();
        alloc::failAllocation(failing);
        EXPECT_EQ(host.create(library->entry()), nullptr) << "allocation " << failing;
        alloc::failAllocation(0);
        EXPECT_EQ(alloc::heapBlocks(), before) << "allocation " << failing;
    }
}

TEST_F(HostTest, AnyOtherVersionCreatesAnInstance) {
    // Only version 0 is refused: 1, 2 and -1 each give a record with the interface's magic and an
    // object, and the first callback is still the version query without an effect.
    for (std::intptr_t version : {1, 2, -1}) {
        host.version = version;
        // Cleared each pass so that calls()[0] is this pass's first callback.
        host.clearCalls();
        auto plugin = create();
        ASSERT_NE(plugin, nullptr) << "version " << version;
        EXPECT_EQ(plugin->record()->magic, kEffectMagic);
        EXPECT_NE(plugin->record()->object, nullptr);
        ASSERT_FALSE(host.calls().empty());
        EXPECT_EQ(host.calls()[0].opcode, audioMasterVersion);
        EXPECT_EQ(host.calls()[0].effect, nullptr);
    }
}

TEST_F(HostTest, TwoInstancesAreIndependent) {
    auto first = create();
    auto second = create();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first->record(), second->record());
    EXPECT_NE(first->record()->object, second->record()->object);
    // State set on one must not show on the other: second, moved to program 1 and renamed, reads
    // 1.0 for parameter 0 while first keeps the 0.25 it was given and stays on program 0.
    first->setParameter(0, 0.25f);
    second->setProgram(1);
    second->setProgramName("Second");
    EXPECT_EQ(first->parameter(0), 0.25f);
    EXPECT_EQ(second->parameter(0), 1.0f);
    EXPECT_EQ(first->program(), 0);
    EXPECT_EQ(second->programName(), "Second");
    // Renaming second's program 1 left first's untouched: first's program 1 is still named
    // Default.
    first->setProgram(1);
    EXPECT_EQ(first->programName(), "Default");
}

// ---- the typed view --------------------------------------------------------

// The host's view reads each text from a zeroed buffer of the interface's
// size and passes values through unchanged; what the texts and rules are
// is the effect's (its tests say).
TEST_F(HostTest, TheTypedViewReadsWhatThePluginAnswers) {
    auto plugin = create();
    ASSERT_NE(plugin, nullptr);
    EXPECT_EQ(plugin->parameterName(0), "common");
    EXPECT_EQ(plugin->parameterLabel(0), "dB");
    plugin->setParameter(0, 0.5f);
    EXPECT_EQ(plugin->parameter(0), 0.5f);
    EXPECT_EQ(plugin->parameterDisplay(0), "-6.00000");
    EXPECT_EQ(plugin->parameterName(1), "") << "the zeroed buffer stays as it was";
    plugin->setProgram(1);
    EXPECT_EQ(plugin->program(), 1);
    plugin->setProgramName("Renamed");
    EXPECT_EQ(plugin->programName(), "Renamed");
    EXPECT_EQ(plugin->identify(), 0x4E764566);
    EXPECT_TRUE(plugin->faults().empty());
}

// ---- processing ------------------------------------------------------------

TEST_F(HostTest, BothEntriesComputeTheCentreCancelledSignal) {
    auto plugin = create();
    ASSERT_NE(plugin, nullptr);
    constexpr int kFrames = 777;
    // Seed 5 makes the samples the same on every run; 777 frames is odd, so any kernel working in
    // groups of 2, 4, 8 or 16 frames also has a remainder to handle.
    std::mt19937 random(5);
    std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
    std::vector<float> left(kFrames), right(kFrames);
    for (int i = 0; i < kFrames; ++i) {
        left[i] = sample(random);
        right[i] = sample(random);
    }
    // Each level, both ends 0 and 1 and an uneven 0.123 included, is checked through
    // processReplacing and through process on the same inputs.
    for (float g : {0.0f, 0.5f, 1.0f, 0.123f}) {
        plugin->setParameter(0, g);
        for (bool replacing : {true, false}) {
            // Outputs start at 3 and -3, so a frame the plug-in leaves unwritten is not mistaken
            // for a computed zero.
            std::vector<float> out0(kFrames, 3.0f), out1(kFrames, -3.0f);
            float* inputs[2] = {left.data(), right.data()};
            float* outputs[2] = {out0.data(), out1.data()};
            if (replacing) {
                plugin->processReplacing(inputs, outputs, kFrames);
            } else {
                plugin->process(inputs, outputs, kFrames);
            }
            ASSERT_TRUE(ostrel::test::followsCentreFormula(left.data(), right.data(), out0.data(),
                                                           out1.data(), kFrames, g))
                << (replacing ? "processReplacing" : "process");
        }
    }
}

// ---- closing and memory ----------------------------------------------------

TEST_F(HostTest, CloseDestroysTheInstance) {
    if (!alloc::available()) {
        GTEST_SKIP() << "allocations are not visible in this build";
    }
    std::string error;
    // The live count across the process must rise once main has made an instance and return to
    // exactly its earlier value after close, which also sets the wrapper's record to null.
    const alloc::Counts before = alloc::processCounts();
    Plugin plugin(library->create(host, error), host);
    ASSERT_NE(plugin.record(), nullptr) << error;
    EXPECT_GT(alloc::processCounts().live, before.live) << "main made an instance";
    plugin.close();
    EXPECT_EQ(plugin.record(), nullptr);
    EXPECT_EQ(alloc::processCounts().live, before.live) << "the instance was not freed";
}

TEST_F(HostTest, CreateCloseCyclesDoNotGrow) {
    if (!alloc::available()) {
        GTEST_SKIP() << "allocations are not visible in this build";
    }
    std::string error;
    const alloc::Counts before = alloc::processCounts();
    // 500 create, set and close cycles: a block left behind by any one cycle would add up in the
    // live count.
    for (int i = 0; i < 500; ++i) {
        Plugin plugin(library->create(host, error), host);
        ASSERT_NE(plugin.record(), nullptr) << error;
        plugin.setParameter(0, 0.5f);
        plugin.close();
    }
    EXPECT_EQ(alloc::processCounts().live, before.live);
}

TEST(HostLoading, LoadUnloadCyclesDoNotGrow) {
    if (!alloc::available()) {
        GTEST_SKIP() << "allocations are not visible in this build";
    }
    // Each cycle loads the library afresh, creates and closes one instance, and unloads the
    // library as it leaves scope; an ASSERT inside the lambda returns only from the lambda.
    auto cycle = [] {
        auto library = loadOrFail(OSTREL_PLUGIN);
        ASSERT_NE(library, nullptr);
        Host host;
        std::string error;
        AEffect* effect = library->create(host, error);
        ASSERT_NE(effect, nullptr) << error;
        Plugin(effect, host).close();
    };
    for (int i = 0; i < 5; ++i) {
        cycle();  // the loader's own caches settle
    }
    const auto before = alloc::heapBlocks();
    for (int i = 0; i < 100; ++i) {
        cycle();
    }
    // A hundred further cycles must leave exactly the number of heap blocks counted after the
    // warm-up.
    EXPECT_EQ(alloc::heapBlocks(), before);
}

// ---- loader errors ---------------------------------------------------------

std::string loadError(const std::string& path) {
    // Expects the load to fail and answers the loader's message so the callers can compare it word
    // for word.
    std::string error;
    EXPECT_EQ(PluginLibrary::load(path, error), nullptr) << path;
    return error;
}

// Binary mode keeps the bytes untranslated; the temporary stream is flushed and closed at the end
// of the statement.
void writeFile(const std::string& path, const std::vector<unsigned char>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

// The first bytes of a binary for another platform: enough to tell which.
std::vector<unsigned char> elfHeader(unsigned char elfClass, unsigned char machine) {
    // 64 zero bytes with the ELF magic, the class byte (1 for 32-bit, 2 for 64-bit), little-endian
    // data and version 1; e_type at 16 and e_machine at 18 are little-endian 16-bit fields whose
    // high bytes stay zero here.
    std::vector<unsigned char> h(64, 0);
    h[0] = 0x7F, h[1] = 'E', h[2] = 'L', h[3] = 'F', h[4] = elfClass, h[5] = 1, h[6] = 1;
    h[16] = 3;  // a shared object
    h[18] = machine;
    return h;
}

// An MZ stub whose offset at 0x3C points to 0x80, where the PE signature sits; the machine field
// follows the 4-byte signature at 0x84, little-endian, so 0x8664 is written as 0x64 then 0x86.
std::vector<unsigned char> peHeader(unsigned machine) {
    std::vector<unsigned char> h(256, 0);
    h[0] = 'M', h[1] = 'Z', h[0x3C] = 0x80;
    h[0x80] = 'P', h[0x81] = 'E';
    h[0x84] = static_cast<unsigned char>(machine & 0xFF);
    h[0x85] = static_cast<unsigned char>(machine >> 8);
    return h;
}

TEST(HostLoading, ErrorsNameTheFileAndTheCause) {
    // Every message begins with the path, then the cause: a missing file, a file in neither
    // format, no entry point, and a record with the wrong magic, which loads but which create
    // refuses and leaves alone.
    EXPECT_EQ(loadError("no-such-plugin.dll"), "no-such-plugin.dll: no such file");

    writeFile("host_test_text.txt", {'h', 'e', 'l', 'l', 'o', '\n'});
    EXPECT_EQ(loadError("host_test_text.txt"),
              "host_test_text.txt is not a plug-in library (neither an ELF nor a PE binary)");

    const std::string nm = OSTREL_NO_MAIN;
    EXPECT_EQ(loadError(nm),
              nm + " exports neither VSTPluginMain nor main: not a plug-in of this interface");

    const std::string bad = OSTREL_BAD_MAGIC;
    auto library = loadOrFail(bad);
    ASSERT_NE(library, nullptr);
    Host host;
    std::string error;
    EXPECT_EQ(library->create(host, error), nullptr);
    EXPECT_EQ(error, bad +
                         ": main answered a record with magic 0x00000000, not VstP; "
                         "it is left alone");
}

TEST(HostLoading, BinariesForOtherPlatformsAreRefusedByName) {
    const struct {
        const char* file;
        std::vector<unsigned char> header;
        const char* platform;
    } rows[] = {
        {"tessaro.dll", peHeader(0x14C), "32-bit Windows"},
        {"tessaro-win64.dll", peHeader(0x8664), "64-bit Windows"},
        {"tessaro-linux-x86_64.so", elfHeader(2, 62), "Linux x86_64"},
        {"tessaro-linux-i686.so", elfHeader(1, 3), "Linux i686"},
        {"tessaro-linux-arm64.so", elfHeader(2, 183), "Linux arm64"},
    };
    // Each header goes into its own file; binaryPlatform must name the platform from the header
    // alone, and loading it must give the matching refusal.
    for (const auto& row : rows) {
        const std::string path = std::string("host_test_") + row.file;
        writeFile(path, row.header);
        EXPECT_EQ(binaryPlatform(path), row.platform);
        const std::string error = loadError(path);
        // A header for the host's own platform passes the platform check and fails in the loader,
        // so only the start of that message is fixed; rfind from position 0 answering 0 means the
        // error begins with it.
        if (row.platform == hostPlatform()) {
            // Our own platform, but only a header: the loader's own refusal.
            EXPECT_EQ(error.rfind(path + " cannot be loaded: ", 0), 0u) << error;
        } else {
            EXPECT_EQ(error, path + " is a " + row.platform + " plug-in; this host loads " +
                                 hostPlatform() + " plug-ins");
        }
    }
}

#if !defined(_WIN32)
// ---- the sandbox -----------------------------------------------------------

// The tool's children that ended and wait to be collected.
std::vector<std::string> zombieChildren() {
    std::vector<std::string> zombies;
    DIR* tasks = opendir("/proc/self/task");
    // Walks each thread of this process, since /proc lists children per thread, and reads every
    // child's stat; the state letter is taken after the last ')' because the command name in
    // parentheses may itself contain one. A directory that cannot be opened ends the loop at once.
    while (const dirent* task = tasks != nullptr ? readdir(tasks) : nullptr) {
        std::ifstream children(std::string("/proc/self/task/") + task->d_name + "/children");
        for (std::string pid; children >> pid;) {
            std::ifstream stat("/proc/" + pid + "/stat");
            std::string line;
            std::getline(stat, line);
            const auto after = line.rfind(')');
            if (after != std::string::npos && line.compare(after, 3, ") Z") == 0) {
                zombies.push_back(pid);
            }
        }
    }
    if (tasks != nullptr) {
        closedir(tasks);
    }
    return zombies;
}

// A process that a sandbox's tree leaves to the tool and that ends is
// collected while the tool waits on the sandbox, which still runs: wine's
// server, for one, takes a zombie for a process that still runs, and holds
// its session's end for it. (A loader, as wine is one, that leaves such an
// orphan.)
TEST(Sandbox, AnOrphanThatEndsIsCollectedWhileTheSandboxRuns) {
    // The subshell starts true in the background and exits at once, leaving true an orphan that
    // soon ends, while the script sleeps 30 seconds so the sandbox is still running when waited
    // on.
    const std::string script = "host_test_orphan.sh";
    std::ofstream(script) << "( true & )\nsleep 30\n";
    Sandbox sandbox;
    sandbox.runUnder("/bin/sh", {});
    std::string error;
    ASSERT_TRUE(sandbox.start(script, {}, nullptr, false, error)) << error;
    // The one-second wait must come back with the sandbox still running, and by then no ended
    // child may be left uncollected; end() stops the sandbox before the script file is removed.
    EXPECT_EQ(sandbox.wait(1.0).kind, ChildEnd::Kind::running);
    EXPECT_EQ(zombieChildren(), std::vector<std::string>{});
    sandbox.end();
    std::remove(script.c_str());
}
#endif

}  // namespace
