// ostrel-render and ostrel-compare from the command line, with the real
// Linux plug-in: what a user types and what lands on disk.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "sound_compare.h"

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
        const int raw = std::system(("cd '" + dir + "' && " + command + " >'" + log + "' 2>&1").c_str());
        std::ifstream file(log);
        std::stringstream text;
        text << file.rdbuf();
        return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, text.str()};
    }
    Outcome render(const std::string& arguments) const {
        return run(kRender + " " + arguments);
    }

    void write(const std::string& name, const Audio& audio, int format = SF_FORMAT_WAV | SF_FORMAT_FLOAT) const {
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
        ASSERT_EQ(render(std::string(options) + " --param common=0.3 '" + kPlugin +
                         "' in.wav out.wav")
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
    for (const char* line : {"identifier  ZQUR (0x5A515552), version 1", "channels    2 in, 2 out",
                             "flags       canReplacing", "  1  Default",
                             "  0  common 1.000000 = \"0.000000\" dB"}) {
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
        EXPECT_NE(result.output.find(row.message), std::string::npos)
            << row.arguments << "\n" << result.output;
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
    Audio quiet = half;
    quiet.samples[10] = 0.25f;
    write("changed.wav", quiet);
    std::string error;
    const auto levels = ostrel::measureSound(path("half.wav"), error);
    ASSERT_TRUE(levels) << error;
    EXPECT_EQ(levels->frames, 1000);
    EXPECT_DOUBLE_EQ(levels->rms, 0.5);
    EXPECT_DOUBLE_EQ(levels->peak, 0.5);
    EXPECT_EQ(ostrel::largestDifference(path("half.wav"), path("changed.wav"), error), 0.25);
    EXPECT_EQ(ostrel::decibelText(0.5), "-6.0 dB");
    EXPECT_EQ(ostrel::decibelText(0.0), "-inf dB");

    const Outcome compared = run(kCompare + " half.wav changed.wav");
    EXPECT_EQ(compared.status, 0);
    EXPECT_EQ(compared.output, "RMS -6.0 dB -> -6.0 dB, largest sample difference 0.25\n");
    EXPECT_EQ(run(kCompare + " half.wav").output, "RMS -6.0 dB, peak -6.0 dB\n");
    EXPECT_EQ(run(kCompare + " half.wav missing.wav").status, 1);
}

}  // namespace
