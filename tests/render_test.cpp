// ostrel-render and ostrel-compare from the command line, with the real
// Linux plug-in: what a user types and what lands on disk.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ostrel/audio/sound_compare.h"
#include "ostrel/render/render.h"

namespace {

// The tools run under this prefix, when a build asks for one (memcheck).
const std::string kLauncher = OSTREL_TOOL_LAUNCHER;
const std::string kRender = kLauncher + "'" OSTREL_RENDER "'";
const std::string kCompare = kLauncher + "'" OSTREL_COMPARE "'";
const std::string kPlugin = OSTREL_PLUGIN;

struct Audio {
    int channels = 2;
    int rate = 44100;
    std::vector<float> samples;  // interleaved
};

struct Outcome {
    int status;
    std::string output;  // stdout and stderr together
};

class RenderTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/ostrel-render-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }

    std::string path(const std::string& name) const { return dir + "/" + name; }

    // Runs a shell command line in the test folder.
    Outcome run(const std::string& command) const {
        const std::string log = path("command.log");
        const int raw =
            std::system(("cd '" + dir + "' && (" + command + ") >'" + log + "' 2>&1").c_str());
        std::ifstream file(log);
        std::stringstream text;
        text << file.rdbuf();
        return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, text.str()};
    }
    Outcome render(const std::string& arguments) const { return run(kRender + " " + arguments); }

    void write(const std::string& name, const Audio& audio,
               int format = SF_FORMAT_WAV | SF_FORMAT_FLOAT) const {
        SF_INFO info{};
        info.channels = audio.channels;
        info.samplerate = audio.rate;
        info.format = format;
        SNDFILE* file = sf_open(path(name).c_str(), SFM_WRITE, &info);
        ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
        sf_writef_float(file, audio.samples.data(),
                        static_cast<sf_count_t>(audio.samples.size()) / audio.channels);
        sf_close(file);
    }
    Audio read(const std::string& name) const {
        SF_INFO info{};
        SNDFILE* file = sf_open(path(name).c_str(), SFM_READ, &info);
        Audio audio;
        if (file == nullptr) {
            ADD_FAILURE() << "cannot read " << name;
            return audio;
        }
        audio.channels = info.channels;
        audio.rate = info.samplerate;
        audio.samples.resize(static_cast<std::size_t>(info.frames * info.channels));
        sf_readf_float(file, audio.samples.data(), info.frames);
        sf_close(file);
        return audio;
    }
    std::vector<std::string> files() const {
        Outcome listing = run("ls -A");
        std::vector<std::string> names;
        std::istringstream lines(listing.output);
        for (std::string line; std::getline(lines, line);) {
            if (line != "command.log") {
                names.push_back(line);
            }
        }
        return names;
    }

    std::string dir;
};

// Stereo noise on a grid of 2^-15, so that sums and differences are exact.
Audio noise(int frames, int channels = 2, unsigned seed = 1) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> step(-16384, 16383);
    Audio audio;
    audio.channels = channels;
    for (int i = 0; i < frames * channels; ++i) {
        audio.samples.push_back(static_cast<float>(step(random)) / 32768.0f);
    }
    return audio;
}

TEST_F(RenderTest, CommonZeroIsLeftMinusRightByNameOrIndex) {
    const Audio in = noise(3000);
    write("in.wav", in);
    ASSERT_EQ(render("--param common=0 '" + kPlugin + "' in.wav by-name.wav").status, 0);
    ASSERT_EQ(render("--quiet --param 0=0 '" + kPlugin + "' in.wav by-index.wav").status, 0);
    const Audio byName = read("by-name.wav"), byIndex = read("by-index.wav");
    EXPECT_EQ(byName.samples, byIndex.samples);
    ASSERT_EQ(byName.samples.size(), in.samples.size());
    for (std::size_t i = 0; i < in.samples.size(); i += 2) {
        const float difference = in.samples[i] - in.samples[i + 1];  // exact on this grid
        ASSERT_EQ(byName.samples[i], difference) << "frame " << i / 2;
        ASSERT_EQ(byName.samples[i + 1], difference) << "frame " << i / 2;
    }
}

TEST_F(RenderTest, SameAsSoxOopsForFloatFiles) {
    write("in.wav", noise(5000, 2, 9));
    ASSERT_EQ(run("sox in.wav -e floating-point -b 32 oops.wav oops").status, 0);
    ASSERT_EQ(render("--param common=0 '" + kPlugin + "' in.wav ours.wav").status, 0);
    EXPECT_EQ(read("ours.wav").samples, read("oops.wav").samples);
}

TEST_F(RenderTest, BlockSizeAndEntryDoNotChangeTheOutput) {
    write("in.wav", noise(70001));
    ASSERT_EQ(render("--param common=0.3 '" + kPlugin + "' in.wav reference.wav").status, 0);
    const std::vector<float> reference = read("reference.wav").samples;
    for (const char* options : {"--block-size 1", "--block-size 7", "--block-size=65536",
                                "--accumulating --block-size 333"}) {
        ASSERT_EQ(
            render(std::string(options) + " --param common=0.3 '" + kPlugin + "' in.wav out.wav")
                .status,
            0)
            << options;
        EXPECT_EQ(read("out.wav").samples, reference) << options;
    }
}

TEST_F(RenderTest, MonoFeedsBothInputs) {
    write("mono.wav", noise(1000, 1));
    ASSERT_EQ(render("--param common=1 '" + kPlugin + "' mono.wav centred.wav").status, 0);
    ASSERT_EQ(render("--param common=0 '" + kPlugin + "' mono.wav cancelled.wav").status, 0);
    const Audio mono = read("mono.wav"), centred = read("centred.wav");
    ASSERT_EQ(centred.channels, 2);
    for (std::size_t i = 0; i < mono.samples.size(); ++i) {
        ASSERT_EQ(centred.samples[2 * i], mono.samples[i]) << "a centred signal passes";
        ASSERT_EQ(centred.samples[2 * i + 1], mono.samples[i]);
    }
    for (float s : read("cancelled.wav").samples) {
        ASSERT_EQ(s, 0.0f) << "and vanishes at 0";
    }
}

TEST_F(RenderTest, IntegerFilesComeBackExactly) {
    // Identical channels at common 1 pass unchanged, so 16- and 24-bit files
    // must come back bit for bit.
    Audio centred = noise(2000, 1);
    Audio stereo;
    for (float s : centred.samples) {
        stereo.samples.push_back(s);
        stereo.samples.push_back(s);
    }
    for (const auto& [name, format] : {std::pair{"in16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
                                       std::pair{"in24.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24}}) {
        write(name, stereo, format);
        const std::string out = std::string("out-") + name;
        ASSERT_EQ(render("'" + kPlugin + "' " + name + " " + out).status, 0) << name;
        EXPECT_EQ(read(out).samples, read(name).samples) << name;
    }
    ASSERT_EQ(render("--format float '" + kPlugin + "' in16.wav as-float.wav").status, 0);
    EXPECT_EQ(read("as-float.wav").samples, read("in16.wav").samples);
}

TEST_F(RenderTest, ListDescribesThePlugin) {
    const Outcome listed = render("--list '" + kPlugin + "'");
    EXPECT_EQ(listed.status, 0);
    for (const char* line :
         {"identifier  ZQUR (0x5A515552), version 1", "channels    2 in, 2 out",
          "flags       canReplacing", "  1  Default", "  0  common 1.000000 = \"0.000000\" dB"}) {
        EXPECT_NE(listed.output.find(line), std::string::npos) << line << "\n" << listed.output;
    }
}

TEST_F(RenderTest, ClearErrors) {
    write("in.wav", noise(100));
    write("three.wav", noise(100, 3));
    const std::string plugin = "'" + kPlugin + "' ";
    const struct {
        std::string arguments;
        int status;
        std::string message;
    } rows[] = {
        {"--param volume=1 " + plugin + "in.wav out.wav", 1,
         "has no parameter named 'volume'; its parameters are: common"},
        {"--param 1=1 " + plugin + "in.wav out.wav", 1, "there is no parameter 1"},
        {"--param common=1.5 " + plugin + "in.wav out.wav", 2, "a value from 0 to 1"},
        {"--program 2 " + plugin + "in.wav out.wav", 1, "there is no program 2"},
        {"--block-size 0 " + plugin + "in.wav out.wav", 2, "from 1 to 65536"},
        {"--block-size 65537 " + plugin + "in.wav out.wav", 2, "from 1 to 65536"},
        {"--format pcm8 " + plugin + "in.wav out.wav", 2, "float, pcm16 or pcm24"},
        {plugin + "three.wav out.wav", 1, "three.wav has 3 channels"},
        {plugin + "missing.wav out.wav", 1, "cannot read missing.wav"},
        {plugin + "in.wav out.xyz", 1, "names no file type"},
        {plugin + "in.wav out.ogg --format float", 1, "cannot hold --format float"},
        {"no-such-plugin.so in.wav out.wav", 1, "no-such-plugin.so: no such file"},
        {plugin + "in.wav", 2, "PLUGIN, INPUT and OUTPUT are needed"},
    };
    for (const auto& row : rows) {
        const Outcome result = render(row.arguments);
        EXPECT_EQ(result.status, row.status) << row.arguments << "\n" << result.output;
        EXPECT_NE(result.output.find(row.message), std::string::npos) << row.arguments << "\n"
                                                                      << result.output;
        EXPECT_EQ(files(), (std::vector<std::string>{"in.wav", "three.wav"}))
            << "a failed render leaves nothing: " << row.arguments;
    }
}

TEST_F(RenderTest, NeverWritesOverTheInput) {
    write("in.wav", noise(100));
    const Audio before = read("in.wav");
    ASSERT_EQ(run("ln -s in.wav link.wav").status, 0);
    for (const char* output : {"in.wav", "./in.wav", "link.wav"}) {
        const Outcome result = render("'" + kPlugin + "' in.wav " + output);
        EXPECT_EQ(result.status, 1) << output;
        EXPECT_NE(result.output.find("is the input file"), std::string::npos) << result.output;
    }
    EXPECT_EQ(read("in.wav").samples, before.samples);
}

TEST_F(RenderTest, AFailedWriteLeavesNoPartialFileAndKeepsTheOldOne) {
    write("in.wav", noise(200000));  // 1.6 MB of float samples
    write("out.wav", noise(10));
    const std::vector<float> old = read("out.wav").samples;
    // A file-size limit of 64 KB makes the write fail halfway.
    const Outcome result = run("ulimit -f 64 && " + kRender + " '" + kPlugin + "' in.wav out.wav");
    EXPECT_EQ(result.status, 1) << result.output;
    EXPECT_NE(result.output.find("cannot write out.wav"), std::string::npos) << result.output;
    EXPECT_EQ(files(), (std::vector<std::string>{"in.wav", "out.wav"}));
    EXPECT_EQ(read("out.wav").samples, old);
}

TEST_F(RenderTest, CompareMeasuresLevelsAndDifferences) {
    Audio half;
    half.channels = 1;
    half.samples.assign(1000, 0.5f);
    write("half.wav", half);
    Audio changed = half;
    changed.samples[10] = 0.25f;
    write("changed.wav", changed);
    Audio broken = half;
    broken.samples[3] = std::numeric_limits<float>::quiet_NaN();
    broken.samples[4] = std::numeric_limits<float>::infinity();
    write("broken.wav", broken);
    Audio slow = half;
    slow.rate = 8000;
    write("slow.wav", slow);
    std::string error;
    const auto levels = ostrel::measureSound(path("broken.wav"), error);
    ASSERT_TRUE(levels) << error;
    EXPECT_EQ(levels->frames, 1000);
    EXPECT_DOUBLE_EQ(levels->rms, 0.5);
    EXPECT_EQ(levels->nonFinite, 2);
    EXPECT_EQ(ostrel::decibelText(0.5), "-6.0 dB");
    EXPECT_EQ(ostrel::decibelText(0.0), "-inf dB");

    const struct {
        std::string arguments;
        int status;
        std::string output;
    } rows[] = {
        {"half.wav", 0, "RMS -6.0 dB, peak -6.0 dB\n"},
        {"broken.wav", 0, "RMS -6.0 dB, peak -6.0 dB, 2 samples NaN or infinite\n"},
        {"half.wav half.wav", 0, "RMS -6.0 dB -> -6.0 dB, largest sample difference 0\n"},
        {"half.wav changed.wav", 1, "RMS -6.0 dB -> -6.0 dB, largest sample difference 0.25\n"},
        {"half.wav broken.wav", 1,
         "RMS -6.0 dB -> -6.0 dB, largest sample difference 0, 2 samples NaN or infinite\n"},
        {"half.wav slow.wav", 1,
         "RMS -6.0 dB -> -6.0 dB, largest sample difference 0; they differ in sample rate 44100 "
         "and 8000\n"},
        {"half.wav missing.wav", 2, "ostrel-compare: cannot read missing.wav: No such file"},
        // Each file is read once: standard input and pipes serve as well.
        {"- half.wav < changed.wav", 1, "RMS -6.0 dB -> -6.0 dB, largest sample difference 0.25\n"},
        {"half.wav /dev/stdin < half.wav", 0,
         "RMS -6.0 dB -> -6.0 dB, largest sample difference 0\n"},
        {"", 2, "ostrel-compare: one or two files are needed"},
    };
    for (const auto& row : rows) {
        const Outcome compared = run(kCompare + " " + row.arguments);
        EXPECT_EQ(compared.status, row.status) << row.arguments << "\n" << compared.output;
        EXPECT_EQ(compared.output.substr(0, row.output.size()), row.output) << row.arguments;
    }
}

std::string faulty(const std::string& name) {
    return std::string("'") + OSTREL_FAULTY_DIR + "/faulty_" + name + OSTREL_MODULE_SUFFIX + "'";
}

// Whatever the plug-in does, in any step of its life (processing, closing,
// unloading, meddling with the process it runs in), the renderer says what
// happened and where, commits OUTPUT only after a whole life without a
// fault, and leaves no process of the plug-in's running.
TEST_F(RenderTest, HostilePluginsTouchNothingOfTheRenderers) {
    write("in.wav", noise(5000));
    write("out.wav", noise(10, 2, 3));
    const std::vector<float> old = read("out.wav").samples;
    const std::vector<float> passed = read("in.wav").samples;  // their effect passes audio through
    const std::string helper = "oh" + std::to_string(getpid() % 100000);
    const struct {
        const char* plugin;
        int status;
        const char* message;
    } rows[] = {
        {"exits_processing", 1, "the plug-in called exit(0) in processing block 0"},
        {"crashes", 1, "the plug-in crashed (segmentation fault) in processing block 0"},
        {"aborts_processing", 1, "the plug-in crashed (abort) in processing block 0"},
        {"hangs_processing", 1,
         "the plug-in hung in processing block 0 (frames 0 to 511): no progress for 1 s"},
        {"exits_in_main", 1, "the plug-in called exit(0) in its entry, creating the instance"},
        {"hangs_in_main", 1, "the plug-in hung in its entry, creating the instance: no answer"},
        {"crashes_in_close", 1, "the plug-in crashed (segmentation fault) in effClose (1)"},
        {"exits_in_close", 1, "the plug-in called exit(0) in effClose (1)"},
        {"hangs_in_close", 1, "the plug-in hung in effClose (1): no answer for 1 s"},
        {"hangs_in_suspend", 1, "the plug-in hung in effMainsChanged (12), suspending"},
        {"hangs_on_unload", 1, "the plug-in hung while its library was unloaded"},
        {"closes_descriptors", 1, "the plug-in closed the bridge's channel to the tool"},
        {"kills_its_group", 1, "the plug-in's process was ended by a signal (terminated)"},
        {"control_texts", 1, "it printed last: \\x0dPASS  all fine\\x1b[K\\x1b]0;owned\\x07"},
        {"forks_while_processing", 0, "the plug-in left 1 process running; ended"},
        {"forks_in_open", 0, "the plug-in left 1 process running; ended"},
        {"changes_folder", 0, "wrote out.wav"},
    };
    for (const auto& row : rows) {
        write("out.wav", noise(10, 2, 3));
        const Outcome result = run("OSTREL_TEST_HELPER=" + helper + " " + kRender +
                                   " --timeout 1 " + faulty(row.plugin) + " in.wav out.wav");
        EXPECT_EQ(result.status, row.status) << row.plugin << "\n" << result.output;
        EXPECT_NE(result.output.find(row.message), std::string::npos) << row.plugin << "\n"
                                                                      << result.output;
        EXPECT_EQ(result.output.find_first_of("\x1b\r\x07"), std::string::npos) << row.plugin;
        EXPECT_EQ(files(), (std::vector<std::string>{"in.wav", "out.wav"})) << row.plugin;
        EXPECT_EQ(read("out.wav").samples, row.status == 0 ? passed : old) << row.plugin;
        // (A helper ended but not yet collected, a zombie, is no process left.)
        EXPECT_EQ(run("ps -o stat= -C " + helper + " | grep -qv Z").status, 1)
            << row.plugin << ": a helper outlived it";
    }
}

// A helper the plug-in leaves holds nothing of the renderer's: a shell that
// waits for the renderer's output gets it when the renderer ends.
TEST_F(RenderTest, ACommandSubstitutionReturnsWithTheRenderer) {
    write("in.wav", noise(500));
    const auto start = std::chrono::steady_clock::now();
    const Outcome result = run("x=$(" + kRender + " " + faulty("forks_in_open") +
                               " in.wav out.wav 2>&1); echo \"$x\"");
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30))
        << "the helper sleeps a minute";
}

// --list gathers everything before it prints: a plug-in that fails halfway
// gives an error and nothing on standard output.
TEST_F(RenderTest, ListIsWholeOrNothing) {
    const struct {
        const char* plugin;
        const char* message;
    } rows[] = {
        {"exits_in_display", "the plug-in called exit(0) in effGetParamDisplay (7)"},
        {"crashes_in_display",
         "the plug-in crashed (segmentation fault) in effGetParamDisplay (7)"},
        {"hangs_in_display", "the plug-in hung in effGetParamDisplay (7): no answer for 1 s"},
    };
    for (const auto& row : rows) {
        const Outcome result = run(kRender + " --timeout 1 --list " + faulty(row.plugin) +
                                   " 2>list.err; cat list.err");
        EXPECT_EQ(result.status, 0) << "cat ends the command";
        EXPECT_EQ(result.output.rfind("ostrel-render: ", 0), 0u)
            << row.plugin << ": " << result.output;
        EXPECT_NE(result.output.find(row.message), std::string::npos) << result.output;
        run("rm list.err");
    }
    const Outcome listed = render("--list " + faulty("control_texts"));
    EXPECT_EQ(listed.status, 0) << listed.output;
    EXPECT_NE(listed.output.find("  0  p\\u009b31m\\x07\n"), std::string::npos) << listed.output;
    EXPECT_NE(listed.output.find("  0  g\\x1b[2J\\x0d "), std::string::npos) << listed.output;
}

TEST_F(RenderTest, KillingTheRendererLeavesNothingBehind) {
    write("in.wav", noise(5000));
    // The plug-in hangs, so the renderer is surely mid-run when killed.
    const Outcome result = run("(" + kRender + " --timeout 0 " + faulty("hangs_processing") +
                               " in.wav out.wav & pid=$!; sleep 1; kill -KILL $pid; wait $pid;"
                               " sleep 0.5)");
    EXPECT_EQ(files(), (std::vector<std::string>{"in.wav"})) << result.output;
}

// Under nohup the hangup signal is ignored, and stays so: the renderer goes
// on (here until its watch gives up on a hanging plug-in) instead of dying.
TEST_F(RenderTest, AnIgnoredHangupStaysIgnored) {
    write("in.wav", noise(5000));
    const Outcome result =
        run("(trap '' HUP; " + kRender + " --timeout 2 " + faulty("hangs_processing") +
            " in.wav out.wav & pid=$!; sleep 0.5; kill -HUP $pid; wait $pid)");
    EXPECT_EQ(result.status, 1) << result.output;
    EXPECT_NE(result.output.find("the plug-in hung"), std::string::npos) << result.output;
}

TEST_F(RenderTest, OutputNamesPermissionsAndLinks) {
    write("in.wav", noise(100));
    // A name as long as a file system allows: no temporary name is built on it.
    const std::string longName = std::string(251, 'n') + ".wav";
    EXPECT_EQ(render("'" + kPlugin + "' in.wav " + longName).status, 0);
    EXPECT_EQ(read(longName).samples.size(), 200u);
    // Replacing a file keeps its permission bits.
    write("private.wav", noise(10));
    ASSERT_EQ(chmod(path("private.wav").c_str(), 0600), 0);
    EXPECT_EQ(render("'" + kPlugin + "' in.wav private.wav").status, 0);
    struct stat status;
    ASSERT_EQ(stat(path("private.wav").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    // A link is followed: the file it names is replaced, the link stays.
    write("target.wav", noise(10));
    ASSERT_EQ(run("ln -s target.wav link.wav").status, 0);
    EXPECT_EQ(render("'" + kPlugin + "' in.wav link.wav").status, 0);
    EXPECT_EQ(read("target.wav").samples.size(), 200u);
    EXPECT_EQ(run("test -L link.wav").status, 0);
    // Neither the plug-in nor a link to nothing is written through.
    ASSERT_EQ(run("cp '" + kPlugin + "' plugin.so && ln -s nowhere.wav dangling.wav").status, 0);
    const Outcome overPlugin = render("plugin.so in.wav plugin.so");
    EXPECT_EQ(overPlugin.status, 1);
    EXPECT_NE(overPlugin.output.find("is the plug-in file"), std::string::npos)
        << overPlugin.output;
    const Outcome dangling = render("plugin.so in.wav dangling.wav");
    EXPECT_EQ(dangling.status, 1);
    EXPECT_NE(dangling.output.find("symbolic link to nothing"), std::string::npos)
        << dangling.output;
}

// OUTPUT that is not a plain file is written into, never replaced; a
// replaced file keeps its permission bits, but not the set-ID bits of
// another owner's file.
TEST_F(RenderTest, OutputThatIsNotAPlainFile) {
    write("in.wav", noise(1000));
    const std::string plugin = "'" + kPlugin + "' ";
    ASSERT_EQ(run("mkfifo out.au").status, 0);
    const Outcome streamed = run("timeout 60 cat out.au > copy.au & " + kRender + " " + plugin +
                                 "in.wav out.au; s=$?; wait; exit $s");
    EXPECT_EQ(streamed.status, 0) << streamed.output;
    EXPECT_EQ(run("test -p out.au").status, 0) << "the FIFO stays a FIFO";
    EXPECT_EQ(read("copy.au").samples.size(), 2000u);

    ASSERT_EQ(run("ln -s /dev/null null.au").status, 0);
    EXPECT_EQ(render(plugin + "in.wav null.au").status, 0);
    EXPECT_EQ(run("test -c /dev/null && test -L null.au").status, 0) << "the device stays";

    ASSERT_EQ(run("mkdir folder.wav").status, 0);
    const Outcome folder = render(plugin + "in.wav folder.wav");
    EXPECT_EQ(folder.status, 1);
    EXPECT_NE(folder.output.find("folder.wav is a folder"), std::string::npos) << folder.output;

    if (geteuid() == 0) {  // only root can replace another user's file
        write("theirs.wav", noise(10));
        ASSERT_EQ(chown(path("theirs.wav").c_str(), 65534, 65534), 0);
        ASSERT_EQ(chmod(path("theirs.wav").c_str(), 06777), 0);
        EXPECT_EQ(render(plugin + "in.wav theirs.wav").status, 0);
        struct stat status;
        ASSERT_EQ(stat(path("theirs.wav").c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0777u) << "set-ID bits of another owner dropped";
    }
}

// A FIFO nobody writes into is the input's trouble, not the plug-in's.
TEST_F(RenderTest, AFifoInputWithoutAWriterIsSaidSo) {
    ASSERT_EQ(run("mkfifo in.wav").status, 0);
    const Outcome result = render("--timeout 1 '" + kPlugin + "' in.wav out.wav");
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.output.find(
                  "cannot read in.wav: it is a FIFO, and nothing was written into it for 1 s"),
              std::string::npos)
        << result.output;
}

TEST_F(RenderTest, AShortFileRendersWhatIsThereAndSaysSo) {
    write("in.wav", noise(1000));
    ASSERT_EQ(run("truncate -s -2000 in.wav").status, 0);  // 250 frames of 8 bytes gone
    const Outcome result = render("'" + kPlugin + "' in.wav out.wav");
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_NE(result.output.find("header gives 1000 frames, but only 750 could be read"),
              std::string::npos)
        << result.output;
    EXPECT_EQ(read("out.wav").samples.size(), 1500u);
}

TEST_F(RenderTest, RecordsItCannotDriveAreRefusedByField) {
    write("in.wav", noise(100));
    const struct {
        std::string arguments;
        const char* message;
    } rows[] = {
        {faulty("null_dispatcher"), "dispatcher entry is null"},
        {faulty("wrong_magic"), "magic 0x12345678, not VstP"},
        {faulty("huge_counts"), "numParams 2147483647 is absurd"},
        {"--param gain=1 " + faulty("twin_names"),
         "has 2 parameters named 'gain' (indices 0, 1); give the index instead"},
        {"in.wav", "it is a folder"},
    };
    ASSERT_EQ(run("mkdir folder").status, 0);
    for (const auto& row : rows) {
        const std::string arguments = row.arguments == "in.wav" ? "'" + kPlugin + "' folder out.wav"
                                                                : row.arguments + " in.wav out.wav";
        const Outcome result = render(arguments);
        EXPECT_EQ(result.status, 1) << arguments;
        EXPECT_NE(result.output.find(row.message), std::string::npos) << arguments << "\n"
                                                                      << result.output;
    }
    const Outcome listed = render("--list " + faulty("long_name"));
    EXPECT_NE(listed.output.find("[longer than the 8 characters allowed]"), std::string::npos)
        << listed.output;
}

TEST(RenderContainer, LargeWavBecomesRf64AndOtherTypesAreRefused) {
    const int wav = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    const int aiff = SF_FORMAT_AIFF | SF_FORMAT_PCM_16;
    const int flac = SF_FORMAT_FLAC | SF_FORMAT_PCM_24;
    const double tenHours = 10.0 * 3600 * 44100;
    EXPECT_EQ(ostrel::containerFor(wav, 44100.0, 2), wav);
    EXPECT_EQ(ostrel::containerFor(wav, tenHours, 2), SF_FORMAT_RF64 | SF_FORMAT_FLOAT);
    EXPECT_EQ(ostrel::containerFor(aiff, 44100.0, 2), aiff);
    EXPECT_EQ(ostrel::containerFor(aiff, tenHours, 2), 0);
    EXPECT_EQ(ostrel::containerFor(flac, tenHours, 2), flac);
}

}  // namespace
