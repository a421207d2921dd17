// ostrel-render and ostrel-compare from the command line, with the real
// Linux plug-in: what a user types and what lands on disk.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ostrel/audio/sound_compare.h"
#include "ostrel/render/parameter_values.h"
#include "ostrel/render/render.h"
#include "ostrel/tool/text.h"

namespace {

// The tools run under this prefix, when the test's environment gives one
// (memcheck).
std::string launcher() {
    const char* prefix = std::getenv("OSTREL_TOOL_LAUNCHER");
    return prefix != nullptr ? prefix : "";
}
const std::string kLauncher = launcher();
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
        // To the end: a stream's header may not say its length.
        std::vector<float> block(4096 * static_cast<std::size_t>(info.channels));
        for (sf_count_t got; (got = sf_readf_float(file, block.data(), 4096)) > 0;) {
            audio.samples.insert(audio.samples.end(), block.begin(),
                                 block.begin() + got * info.channels);
        }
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

// A faulty plug-in of the tests, and one that behaves.
std::string faulty(const std::string& name) {
    return std::string("'") + OSTREL_FAULTY_DIR + "/faulty_" + name + OSTREL_MODULE_SUFFIX + "'";
}

std::string behaving(const std::string& name) {
    return std::string("'") + OSTREL_FAULTY_DIR + "/" + name + OSTREL_MODULE_SUFFIX + "'";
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

// Identical channels: at common 1 they pass unchanged.
Audio centred(int frames, int rate = 44100) {
    Audio mono = noise(frames, 1, 5);
    Audio stereo;
    stereo.rate = rate;
    for (float s : mono.samples) {
        stereo.samples.push_back(s);
        stereo.samples.push_back(s);
    }
    return stereo;
}

double rms(const std::vector<float>& samples) {
    double sum = 0.0;
    for (float s : samples) {
        sum += static_cast<double>(s) * s;
    }
    return samples.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(samples.size()));
}

// Every type people use, in and out. What a type holds without loss comes
// back bit for bit; lossy types keep the length and the level; an input
// encoding the output's type cannot hold is mapped to one it can.
TEST_F(RenderTest, EveryTypeInAndOut) {
    const Audio in = centred(4800, 48000);  // Opus takes 48 kHz
    const struct {
        const char* input;
        int inputFormat;
        const char* output;
        const char* options;
        int encoding;  // what the output holds
        bool exact;
    } rows[] = {
        {"a.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, "b.wav", "", SF_FORMAT_PCM_16, true},
        {"a.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, "b.wav", "", SF_FORMAT_PCM_24, true},
        {"a.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, "b.wav", "", SF_FORMAT_FLOAT, true},
        {"a.wav", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, "b.wav", "", SF_FORMAT_DOUBLE, true},
        {"a.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_32, "b.wav", "", SF_FORMAT_PCM_32, false},
        {"a.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, "b.wav", "--format pcm8", SF_FORMAT_PCM_U8,
         false},
        {"a.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, "b.aiff", "", SF_FORMAT_PCM_16, true},
        {"a.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, "b.flac", "", SF_FORMAT_PCM_16, true},
        {"a.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, "b.caf", "", SF_FORMAT_PCM_24, true},
        {"a.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, "b.flac", "", SF_FORMAT_PCM_24, true},
        {"a.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, "b.wav", "", SF_FORMAT_PCM_16, false},
        {"a.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, "b.wav", "", SF_FORMAT_PCM_16, false},
        {"a.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, "b.ogg", "--quality 0.9", SF_FORMAT_VORBIS,
         false},
        {"a.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, "b.opus", "", SF_FORMAT_OPUS, false},
        {"a.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, "b.mp3", "", SF_FORMAT_MPEG_LAYER_III, false},
    };
    for (const auto& row : rows) {
        write(row.input, in, row.inputFormat);
        const Outcome result =
            render(std::string(row.options) + " '" + kPlugin + "' " + row.input + " " + row.output);
        ASSERT_EQ(result.status, 0) << row.input << " -> " << row.output << "\n" << result.output;
        SF_INFO info{};
        SNDFILE* file = sf_open(path(row.output).c_str(), SFM_READ, &info);
        ASSERT_NE(file, nullptr) << row.output;
        sf_close(file);
        EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, row.encoding)
            << row.input << " -> " << row.output;
        const Audio before = read(row.input), after = read(row.output);
        if (row.exact) {
            EXPECT_EQ(after.samples, before.samples) << row.input << " -> " << row.output;
        } else {
            EXPECT_NEAR(static_cast<double>(after.samples.size()),
                        static_cast<double>(before.samples.size()),
                        0.5 * static_cast<double>(before.samples.size()))
                << row.input << " -> " << row.output;
            EXPECT_NEAR(rms(after.samples), rms(before.samples), 0.2 * rms(before.samples))
                << row.input << " -> " << row.output;
        }
        run("rm -f " + std::string(row.input) + " " + row.output);
    }
}

// "-" is standard input and output, its type named with --type. A pipe
// takes every type that can be written as it goes and refuses the others;
// standard output that is a file takes any type, its header whole.
// Lossless types come back bit for bit, and sox reads them without a
// warning (but AU: sox finds libsndfile's 24-byte header, the smallest the
// type allows, too small).
TEST_F(RenderTest, StandardOutputTakesEveryType) {
    write("in.wav", centred(4800, 48000), SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    const Audio in = read("in.wav");
    const std::string plugin = "'" + kPlugin + "'";
    const struct {
        const char* type;
        bool pipes;
        bool lossless;
        bool soxReads;
    } rows[] = {
        {"wav", true, true, true},   {"au", true, true, false},    {"flac", true, true, true},
        {"ogg", true, false, true},  {"opus", true, false, false}, {"mp3", true, false, false},
        {"aiff", false, true, true}, {"caf", false, true, true},   {"w64", false, true, true},
    };
    for (const auto& row : rows) {
        const std::string type = row.type, piped = "piped." + type, file = "file." + type;
        const Outcome toFile = render(plugin + " in.wav -t " + type + " - >" + file);
        ASSERT_EQ(toFile.status, 0) << type << "\n" << toFile.output;
        const Outcome toPipe = run("(cat in.wav | " + kRender + " " + plugin + " - -t " + type +
                                   " -; echo $? >status) | cat >" + piped);
        const std::string status = run("cat status").output;
        if (!row.pipes) {
            EXPECT_EQ(status, "2\n") << type;
            EXPECT_NE(toPipe.output.find("cannot be written into one as it goes"),
                      std::string::npos)
                << toPipe.output;
            continue;
        }
        ASSERT_EQ(status, "0\n") << type << "\n" << toPipe.output;
        for (const std::string& name : {file, piped}) {
            const Audio out = read(name);
            EXPECT_EQ(out.rate, 48000) << name;
            // Lossy types' level is tested from files: a piped MP3 has no
            // header to tell a decoder its length and delay.
            if (row.lossless) {
                EXPECT_EQ(out.samples, in.samples) << name;
            } else {
                EXPECT_FALSE(out.samples.empty()) << name;
            }
            if (row.soxReads) {
                const Outcome sox = run("sox " + name + " -n");
                EXPECT_EQ(sox.status, 0) << name << "\n" << sox.output;
                EXPECT_EQ(sox.output.find("WARN"), std::string::npos) << name << "\n" << sox.output;
            }
        }
    }
}

// Largest difference between two sample sequences over [from, to).
float largestDifference(const std::vector<float>& a, const std::vector<float>& b,
                        std::size_t from = 0,
                        std::size_t to = std::numeric_limits<std::size_t>::max()) {
    float largest = 0.0f;
    for (std::size_t i = from; i < std::min({to, a.size(), b.size()}); ++i) {
        largest = std::max(largest, std::abs(a[i] - b[i]));
    }
    return largest;
}

// --rate resamples INPUT as sox's rate -v does, to the frame; the plug-in
// then runs at the new rate. At common 1 a mono input passes unchanged, so
// the output is the resampled input itself. The two filters differ only in
// rounding in the pass band, and a little near the band's edge (noise) and
// at the very ends.
TEST_F(RenderTest, RateResamplesAsSoxDoes) {
    const std::string plugin = " '" + kPlugin + "' ";
    const struct {
        int from, to;
        const char* synth;
        float middle, all;  // largest differences from sox
    } rows[] = {
        {44100, 48000, "sine 1000", 1e-6f, 1e-4f},
        {96000, 44100, "whitenoise", 1e-3f, 1e-3f},
    };
    for (const auto& row : rows) {
        const std::string rate = std::to_string(row.to), from = std::to_string(row.from);
        ASSERT_EQ(run("sox -R -n -r " + from + " -c 1 -e float -b 32 in.wav synth 1 " + row.synth +
                      " vol 0.5 && sox in.wav sox.wav rate -v " + rate)
                      .status,
                  0);
        const Outcome ours = render("-p common=1 -r " + rate + plugin + "in.wav ours.wav");
        ASSERT_EQ(ours.status, 0) << ours.output;
        EXPECT_NE(ours.output.find(" at " + rate + " Hz (resampled from " + from + " Hz) through "),
                  std::string::npos)
            << ours.output;
        const Audio theirs = read("sox.wav"), result = read("ours.wav");
        EXPECT_EQ(result.rate, row.to);
        ASSERT_EQ(result.samples.size(), 2 * theirs.samples.size()) << "the length, to the frame";
        std::vector<float> left;
        for (std::size_t i = 0; i < result.samples.size(); i += 2) {
            left.push_back(result.samples[i]);
        }
        const std::size_t edge = 100;
        EXPECT_LT(largestDifference(left, theirs.samples, edge, left.size() - edge), row.middle)
            << row.synth;
        EXPECT_LT(largestDifference(left, theirs.samples), row.all) << row.synth;
    }
    // The input's own rate resamples nothing.
    write("in.wav", noise(3000));
    ASSERT_EQ(render(plugin + "in.wav plain.wav").status, 0);
    ASSERT_EQ(render("-r 44100" + plugin + "in.wav same.wav").status, 0);
    EXPECT_EQ(read("same.wav").samples, read("plain.wav").samples);
}

// --remix chooses and mixes INPUT's channels as sox's remix does: the same
// as rendering what sox remixed.
TEST_F(RenderTest, RemixAsSoxDoes) {
    write("six.wav", noise(2000, 6, 3));
    const std::string plugin = " '" + kPlugin + "' ";
    for (const char* mix : {"1,2,3 4-6", "1v0.5,3 -", "2p-6 1i-3", "0 5-", "3,3 -2", "4"}) {
        ASSERT_EQ(run(std::string("sox six.wav -e float -b 32 mixed.wav remix ") + mix).status, 0)
            << mix;
        ASSERT_EQ(render(plugin + "mixed.wav theirs.wav").status, 0) << mix;
        const Outcome ours =
            render("--remix '" + std::string(mix) + "'" + plugin + "six.wav ours.wav");
        ASSERT_EQ(ours.status, 0) << mix << "\n" << ours.output;
        const Audio expected = read("theirs.wav"), result = read("ours.wav");
        ASSERT_EQ(result.samples.size(), expected.samples.size()) << mix;
        EXPECT_LT(largestDifference(result.samples, expected.samples), 1e-6f) << mix;
    }
}

// Raw samples, without a header, out and back in for every encoding; sox
// reads the same samples from them as little-endian, pcm8 signed.
TEST_F(RenderTest, RawSamplesInAndOut) {
    // Centred, and on the grid of 8-bit samples: every encoding holds it
    // exactly, and the plug-in at its default passes it unchanged.
    Audio grid = centred(3000);
    for (float& x : grid.samples) {
        x = std::round(x * 128.0f) / 128.0f;
    }
    write("in.wav", grid, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    const std::string plugin = " '" + kPlugin + "' ";
    const struct {
        const char* format;
        const char* sox;
    } rows[] = {
        {"pcm8", "-e signed -b 8"},           {"pcm16", "-e signed -b 16"},
        {"pcm24", "-e signed -b 24"},         {"pcm32", "-e signed -b 32"},
        {"float", "-e floating-point -b 32"}, {"double", "-e floating-point -b 64"},
    };
    for (const auto& row : rows) {
        const std::string format = row.format;
        ASSERT_EQ(render("-t raw -f " + format + plugin + "in.wav out.raw").status, 0) << format;
        const Outcome back = run("cat out.raw | " + kRender +
                                 " --input-type raw --input-rate 44100 --input-channels 2"
                                 " --input-format " +
                                 format + plugin + "- -t wav - >back.wav");
        ASSERT_EQ(back.status, 0) << format << "\n" << back.output;
        ASSERT_EQ(run("sox -t raw -r 44100 -c 2 " + std::string(row.sox) +
                      " -L out.raw -e floating-point -b 32 sox.wav")
                      .status,
                  0)
            << format;
        EXPECT_EQ(read("back.wav").samples, grid.samples) << format;
        EXPECT_EQ(read("sox.wav").samples, grid.samples) << format;
    }
}

// Integer outputs that would clip are counted and said, with the peak and
// the remedy; --clip error refuses them.
// What the output holds that is not sound is said, whatever the type: an
// integer output's clipping (refused with --clip error, as are NaNs it
// cannot hold), samples beyond full scale in a float output, NaNs, and
// output the plug-in left unwritten, which is silence, not what the
// ring held before.
TEST_F(RenderTest, OutputThatIsNotSoundIsSaid) {
    Audio hot;  // left and right opposite: at common 0, L - R is twice each
    hot.samples = {0.9f, -0.9f, 0.5f, -0.5f, 0.1f, -0.1f};
    write("hot.wav", hot, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    write("noise.wav", noise(20000));
    const std::string plugin = "--param common=0 '" + kPlugin + "' hot.wav ";
    const std::string nan = faulty("nan_output") + " noise.wav ";
    const std::string nans =
        "warning: the plug-in's output holds 5000 NaN samples (not a number), the first at "
        "frame 0; written as ";
    const struct {
        std::string arguments;
        int status;
        std::string says;
    } rows[] = {
        {plugin + "out.wav", 0,
         "warning: 4 of 6 samples clipped at full scale (peak +5.1 dBFS); use --format float, "
         "or lower the level\n"},
        {"--clip=error " + plugin + "refused.wav", 1, "(--clip error); nothing was written\n"},
        {"--format float " + plugin + "f.wav", 0,
         "warning: 2 of 6 samples beyond full scale (peak +5.1 dBFS): the file keeps them, but "
         "they clip where it is played or made integer; lower the level\n"},
        {"-f float " + nan + "out.wav", 0, nans + "they are\n"},
        {"-f pcm16 " + nan + "out.wav", 0, nans + "0\n"},
        {"-f pcm16 --clip error " + nan + "refused.wav", 1,
         nans.substr(9) + "0 (--clip error); nothing was written\n"},
        {"--tail 0 " + faulty("stops_writing") + " noise.wav unwritten.wav", 0,
         "warning: the plug-in left 14880 output samples unwritten, the first in channel 2; "
         "they are silence\n"},
    };
    for (const auto& row : rows) {
        const Outcome result = render(row.arguments);
        EXPECT_EQ(result.status, row.status) << row.arguments << "\n" << result.output;
        EXPECT_NE(result.output.find(row.says), std::string::npos) << row.arguments << "\n"
                                                                   << result.output;
    }
    EXPECT_EQ(run("test -e refused.wav").status, 1);
    EXPECT_FLOAT_EQ(read("f.wav").samples[0], 2 * read("hot.wav").samples[0]);
    const std::vector<float> unwritten = read("unwritten.wav").samples;
    ASSERT_EQ(unwritten.size(), 40000u);
    EXPECT_EQ(unwritten[2 * 5119 + 1], noise(20000).samples[2 * 5119 + 1]);
    for (std::size_t i = 2 * 5120 + 1; i < unwritten.size(); i += 2) {
        ASSERT_EQ(unwritten[i], 0.0f) << "frame " << i / 2;
    }
}

// A value the plug-in did not take is said (tessaro changes its level only
// while program 0 is current); --strict makes that an error.
TEST_F(RenderTest, AValueThePluginDidNotTakeIsSaid) {
    write("in.wav", centred(100));
    const std::string plugin = "'" + kPlugin + "' ";
    const Outcome warned = render("--program 1 --param common=0 " + plugin + "in.wav out.wav");
    EXPECT_EQ(warned.status, 0);
    EXPECT_NE(warned.output.find(
                  "warning: common stays at 1.0 (\"0.000000\"): the plug-in did not take 0"),
              std::string::npos)
        << warned.output;
    const Outcome strict =
        render("--strict --program 1 --param common=0 " + plugin + "in.wav s.wav");
    EXPECT_EQ(strict.status, 1);
    EXPECT_NE(strict.output.find("(--strict)"), std::string::npos) << strict.output;
    EXPECT_EQ(
        render("--program 0 --param common=0 " + plugin + "in.wav t.wav").output.find("warning"),
        std::string::npos);
}

// Values in the plug-in's display unit, found on its display. On centred
// input the output is 2g/(1+g) times the input, so the level g shows.
TEST_F(RenderTest, ValuesInTheDisplaysUnit) {
    write("in.wav", centred(100));
    const std::string plugin = " '" + kPlugin + "' in.wav out.wav";
    const struct {
        const char* value;
        double low, high;  // the output over the input
    } rows[] = {
        {"-6dB", 0.6627, 0.6677},  // the levels that show -6.0 dB: 10^(-6.1/20) to 10^(-6/20)
        {"-6 dB", 0.6627, 0.6677}, {"0dB", 1.0, 1.0}, {"-inf", 0.0, 0.0}, {"-inf dB", 0.0, 0.0},
    };
    const Audio before = read("in.wav");
    for (const auto& row : rows) {
        const Outcome result =
            render(std::string("--strict --param 'common=") + row.value + "'" + plugin);
        ASSERT_EQ(result.status, 0) << row.value << "\n" << result.output;
        const Audio after = read("out.wav");
        const double ratio = after.samples[0] / before.samples[0];
        EXPECT_GE(ratio, row.low - 1e-6) << row.value;
        EXPECT_LE(ratio, row.high + 1e-6) << row.value;
    }
    // 0 dB is exactly 1, and what is set is said; of a parameter given
    // twice the last holds, without a word about the first.
    const Outcome unity = render("--strict --param common=-inf --param common=0dB" + plugin);
    EXPECT_EQ(unity.output.find("warning"), std::string::npos) << unity.output;
    EXPECT_NE(unity.output.find("ostrel-render: common = 0.000000 dB (1.0)\n"), std::string::npos)
        << unity.output;
    EXPECT_EQ(read("out.wav").samples, before.samples);
    for (const auto& [value, message] :
         {std::pair{"50%", "common shows dB; 50% is in another unit"},
          std::pair{"+6dB",
                    "common shows -inf dB at 0, -6 dB at 0.5 and 0 dB at 1; 6dB is beyond that"}}) {
        const Outcome refused = render(std::string("--param common=") + value + plugin);
        EXPECT_EQ(refused.status, 2) << value;
        EXPECT_NE(refused.output.find(message), std::string::npos) << refused.output;
    }
}

// Values given as the texts a parameter shows, matched without regard to
// case; a parameter of steps that holds another number showing the same
// text took it, and a value read back as NaN was not taken.
TEST_F(RenderTest, ValuesAsTheTextsShown) {
    write("in.wav", centred(100));
    const std::string plugin = behaving("switches") + " in.wav out.wav";
    const struct {
        std::string arguments;
        int status;
        std::string says;
    } rows[] = {
        {"-p switch=On -p 'shape=Exp Wid'", 0,
         "ostrel-render: switch = on (1.0)\nostrel-render: shape = Exp Wid (0.5)\n"},
        {"-p shape=square", 0, "ostrel-render: shape = Square (1.0)\n"},
        {"-p shape=Saw", 2, "shape shows \"Sine\", \"Exp Wid\", \"Square\"; 'Saw' is none of them"},
        {"-p broken=0.5", 1,
         "broken stays at nan (\"?\"): the plug-in did not take 0.5 (--strict)"},
    };
    for (const auto& row : rows) {
        const Outcome result = render("--strict " + row.arguments + " " + plugin);
        EXPECT_EQ(result.status, row.status) << row.arguments << "\n" << result.output;
        EXPECT_NE(result.output.find(row.says), std::string::npos) << row.arguments << "\n"
                                                                   << result.output;
    }
    const Outcome listed = render("--list -p switch=on --program 0 " + behaving("switches"));
    EXPECT_NE(listed.output.find("  0  switch 1.000000 = \"on\""), std::string::npos)
        << listed.output;
}

// A Standard MIDI File of one track at 480 ticks a quarter, a quarter
// lasting 10 ms: a tick is a frame at 48 kHz. Each event is its ticks after
// the one before, then its bytes.
std::string midiFile(const std::vector<std::pair<int, std::vector<unsigned char>>>& events) {
    std::string track("\0\xFF\x51\x03\0\x27\x10", 7);  // the tempo, 10000 us a quarter
    for (const auto& [delta, bytes] : events) {
        std::string quantity(1, static_cast<char>(delta & 0x7F));
        for (int rest = delta >> 7; rest > 0; rest >>= 7) {
            quantity.insert(quantity.begin(), static_cast<char>(0x80 | (rest & 0x7F)));
        }
        track += quantity + std::string(bytes.begin(), bytes.end());
    }
    track += std::string("\0\xFF\x2F\0", 4);  // the track's end
    const auto big = [](std::uint32_t n, int bytes) {
        std::string text;
        for (int b = bytes - 1; b >= 0; --b) {
            text += static_cast<char>(n >> (8 * b));
        }
        return text;
    };
    return "MThd" + big(6, 4) + big(0, 2) + big(1, 2) + big(480, 2) + "MTrk" +
           big(static_cast<std::uint32_t>(track.size()), 4) + track;
}

// A plug-in's state kept after one render and given back before another:
// the second renders as the first did. A state of another plug-in, or a
// file that is no state, is a mistake in the command line.
TEST_F(RenderTest, StateIsKeptAndGivenBack) {
    write("in.wav", centred(100));
    const std::string plugin = " '" + kPlugin + "' in.wav ";
    ASSERT_EQ(render("-q -p common=-6dB --save-state state.txt" + plugin + "set.wav").status, 0);
    EXPECT_EQ(run("head -3 state.txt").output,
              "ostrel-state 1\nidentifier 0x5A515552 ZQUR\nprogram 0\n");
    ASSERT_EQ(render("-q --load-state state.txt" + plugin + "loaded.wav").status, 0);
    EXPECT_EQ(read("loaded.wav").samples, read("set.wav").samples);
    // A plug-in that keeps a chunk: the chunk, and no parameters, its
    // base64 padded with two, one or no '='.
    std::ofstream(path("note.mid"), std::ios::binary)
        << midiFile({{0, {0x90, 60, 127}}, {480, {0xB0, 7, 100}}});  // 480 frames
    const std::string instrument = " --tail 0 --midi note.mid " + behaving("instrument") + " ";
    for (const auto& [level, chunk] : {std::pair{0.25f, "bGV2ZWw9MC4yNQ=="},
                                       {0.125f, "bGV2ZWw9MC4xMjU="},
                                       {0.5f, "bGV2ZWw9MC41"}}) {
        const std::string set = " -p level=" + std::to_string(level);
        ASSERT_EQ(render("-q --save-state chunk.txt" + set + instrument + "a.wav").status, 0);
        EXPECT_EQ(run("tail -2 chunk.txt").output, "program 0\nchunk " + std::string(chunk) + "\n");
        ASSERT_EQ(render("-q --load-state chunk.txt" + instrument + "b.wav").status, 0);
        EXPECT_EQ(read("b.wav").samples, std::vector<float>(std::size_t{2} * 480, level));
    }
    ASSERT_EQ(run("echo not a state >junk.txt && sed 's/^chunk .*/chunk bGV2=ZWw9MC41/' chunk.txt "
                  ">torn.txt")
                  .status,
              0);
    const struct {
        std::string arguments;
        std::string says;
    } rows[] = {
        {"--load-state state.txt " + behaving("switches") + " in.wav out.wav",
         "state.txt was saved from the plug-in 0x5A515552 (ZQUR), and "},
        {"--load-state junk.txt" + plugin + "out.wav",
         "junk.txt is not a state file of this renderer (its first line is not 'ostrel-state "
         "1')"},
        {"--save-state s.txt -o out" + plugin, "--save-state keeps the state after one render"},
        {"--load-state torn.txt" + instrument + "out.wav",
         "torn.txt, line 4: 'chunk bGV2=ZWw9MC41' does not read as a state"},
    };
    for (const auto& row : rows) {
        const Outcome result = render(row.arguments);
        EXPECT_EQ(result.status, 2) << row.arguments << "\n" << result.output;
        EXPECT_NE(result.output.find(row.says), std::string::npos) << result.output;
    }
}

// Notes through the test instrument, which outputs a held note's velocity
// / 127 from its very frame: at their frames, block after block, with or
// without INPUT, and as many as a chunk can carry.
TEST_F(RenderTest, NotesPlayAtTheirFrames) {
    const std::string instrument = " " + behaving("instrument") + " ";
    // A note from 0.5 s to 1 s; the file ends at 1.5 s.
    std::ofstream(path("note.mid"), std::ios::binary)
        << midiFile({{24000, {0x90, 60, 127}}, {24000, {0x80, 60, 0}}, {24000, {0xB0, 7, 100}}});
    std::vector<std::pair<int, std::vector<unsigned char>>> dense, crowded;
    for (int i = 0; i < 5000; ++i) {  // one a frame
        dense.push_back({i == 0 ? 0 : 1, {0x90, 60, static_cast<unsigned char>(1 + i % 127)}});
        crowded.push_back({0, {0x90, 60, 100}});
    }
    dense.push_back({1, {0xB0, 7, 100}});
    crowded.push_back({100, {0xB0, 7, 100}});
    std::ofstream(path("dense.mid"), std::ios::binary) << midiFile(dense);
    std::ofstream(path("crowded.mid"), std::ios::binary) << midiFile(crowded);
    write("long.wav", noise(3000, 1));
    ASSERT_EQ(run("echo not a MIDI file >junk.mid").status, 0);
    const struct {
        std::string arguments;
        int status;
        std::size_t frames;  // stereo frames written
        std::string says;
    } rows[] = {
        {"--midi note.mid" + instrument, 0, 72000, "72000 frames, 2 channels at 48000 Hz"},
        {"--rate 96000 --midi note.mid" + instrument, 0, 144000, "; 3 MIDI events from note.mid\n"},
        {"--midi note.mid --input-type raw --input-rate 1000 --input-channels 1 --input-format "
         "float" +
             instrument + "/dev/null",
         0, 1500, " 3 MIDI events from note.mid\n"},
        // The notes outlast INPUT (3000 frames at 44.1 kHz).
        {"--midi note.mid" + instrument + "long.wav", 0, 66150, "; 3 MIDI events from note.mid\n"},
        {"--tail 0 --midi dense.mid -b 64" + instrument, 0, 5000, "; 5001 MIDI events"},
        {"--tail 0 --midi crowded.mid" + instrument, 0, 100,
         "warning: 904 MIDI events of crowded.mid left out: more than 4096 fell in one block\n"},
        {"--midi note.mid '" + kPlugin + "' long.wav", 0, 3000,
         "warning: the plug-in takes no MIDI events (it is no instrument, and does not say it "
         "receives them); the notes of note.mid were not sent\n"},
        {instrument + "long.wav", 0, 3000,
         "warning: the plug-in is an instrument (isSynth), and without --midi FILE it gets no "
         "notes: its output may be silent\n"},
        {"--midi missing.mid" + instrument, 2, 0, ": --midi missing.mid: no such file\n"},
        {"--midi junk.mid" + instrument, 1, 0,
         ": cannot read junk.mid as a Standard MIDI File (libsmf: SMF error: MThd "
         "signature not found, is that a MIDI file?)\n"},
        {"--midi note.mid --input-rate 1000" + instrument, 2, 0,
         "--input-type and its options describe INPUT, and there is none"},
    };
    int row = 0;
    for (const auto& [arguments, status, frames, says] : rows) {
        const std::string out = "out" + std::to_string(row++) + ".wav";
        const Outcome result = render(arguments + " " + out);
        EXPECT_EQ(result.status, status) << arguments << "\n" << result.output;
        EXPECT_NE(result.output.find(says), std::string::npos) << arguments << "\n"
                                                               << result.output;
        if (status == 0 && frames > 0) {
            EXPECT_EQ(read(out).samples.size(), 2 * frames) << arguments;
        }
    }
    std::vector<float> note(std::size_t{2} * 72000, 0.0f);
    std::fill(note.begin() + std::ptrdiff_t{2} * 24000, note.begin() + std::ptrdiff_t{2} * 48000,
              1.0f);
    EXPECT_EQ(read("out0.wav").samples, note);
    const std::vector<float> played = read("out4.wav").samples;
    for (std::size_t i = 0; i < played.size(); i += 2) {
        ASSERT_EQ(played[i], static_cast<float>(1 + (i / 2) % 127) / 127.0f) << "frame " << i / 2;
    }
}

// Several inputs, or a folder, into an output folder, files at once: a file
// that fails does not stop the others, and the exit code says one failed.
TEST_F(RenderTest, ABatchGoesOnPastAFileThatFails) {
    ASSERT_EQ(run("mkdir songs").status, 0);
    write("songs/a.wav", centred(1000));
    write("songs/b.wav", centred(2000));
    ASSERT_EQ(run("echo not audio > songs/c.wav").status, 0);
    ASSERT_EQ(run("echo a cover > songs/cover.jpg && mkdir songs/live").status, 0);
    const std::string plugin = "'" + kPlugin + "' ";
    const Outcome batch = render("--jobs 2 -t flac --output-dir out " + plugin + "songs/");
    EXPECT_EQ(batch.status, 1) << batch.output;
    for (const char* leftOut :
         {"warning: songs/cover.jpg: not a type the renderer reads; left out\n",
          "warning: songs/live/: folders are not entered; give them by name\n"}) {
        EXPECT_NE(batch.output.find(leftOut), std::string::npos) << batch.output;
    }
    EXPECT_NE(batch.output.find("rendered 2 of 3 files into out; 1 failed: songs/c.wav\n"),
              std::string::npos)
        << batch.output;
    EXPECT_NE(batch.output.find("\nostrel-render: cannot read songs/c.wav as audio"),
              std::string::npos)
        << "a line names its file once\n"
        << batch.output;
    EXPECT_EQ(read("out/a.flac").samples, read("songs/a.wav").samples);
    EXPECT_EQ(read("out/b.flac").samples.size(), 4000u);
    EXPECT_EQ(run("test -e out/c.flac").status, 1);
    const Outcome misnamed = render("--param volume=1 --output-dir out2 " + plugin + "songs");
    EXPECT_EQ(misnamed.status, 2) << "every file failed on a mistake in the command line\n"
                                  << misnamed.output;
    const Outcome twice = render("--output-dir out " + plugin + "songs/a.wav songs/../songs/a.wav");
    EXPECT_EQ(twice.status, 2);
    EXPECT_NE(twice.output.find("would both be written as out/a.wav"), std::string::npos)
        << twice.output;
}

TEST_F(RenderTest, EveryToolSaysItsVersion) {
    for (const std::string& tool : {kRender, kCompare}) {
        const Outcome result = run(tool + " --version");
        EXPECT_EQ(result.status, 0);
        EXPECT_NE(result.output.find(" 1.0.0.1 (commit "), std::string::npos) << result.output;
    }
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

// One line per type: its name (what --type takes), its other extensions,
// and what it is.
TEST_F(RenderTest, ListsTheTypesItWrites) {
    const Outcome listed = run(kRender + " --list-types");
    EXPECT_EQ(listed.status, 0);
    for (const char* line :
         {"wav      wave         WAV\n", "aiff     aif,aifc     AIFF (not into a pipe)\n",
          "opus     -            Ogg Opus\n"}) {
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
        {"--param volume=1 " + plugin + "in.wav out.wav", 2,
         "has no parameter named 'volume'; its parameters are: common"},
        {"--param 1=1 " + plugin + "in.wav out.wav", 2, "there is no parameter 1"},
        {"--param common=1.5 " + plugin + "in.wav out.wav", 2,
         "--param common=1.5: a number alone is the parameter's own value, from 0 to 1; a value "
         "as the plug-in shows it needs its unit: common=1.5dB"},
        {"--param common=x " + plugin + "in.wav out.wav", 2,
         "common shows numbers (\"-6.00000\" at 0.5), not texts; 'x' is none of them"},
        {"--program 2 " + plugin + "in.wav out.wav", 2, "there is no program 2"},
        {"--block-size 0 " + plugin + "in.wav out.wav", 2, "from 1 to 65536"},
        {"--block-size 65537 " + plugin + "in.wav out.wav", 2, "from 1 to 65536"},
        {"--format pcm12 " + plugin + "in.wav out.wav", 2,
         "must be pcm8, pcm16, pcm24, pcm32, float or double"},
        {plugin + "three.wav out.wav", 1, "three.wav has 3 channels"},
        {plugin + "missing.wav out.wav", 2, "missing.wav: no such file"},
        {"--channels 3 " + plugin + "in.wav out.wav", 2,
         "--channels 3: " + kPlugin + " gives 2 output channels here"},
        {plugin + "in.wav out.xyz", 2, "names no file type"},
        {plugin + "in.wav out.ogg --format float", 2,
         "--format float: Ogg Vorbis has its own encoding; leave out --format"},
        {plugin + "in.wav out.flac --format float", 2,
         "FLAC cannot hold --format float; it holds pcm8, pcm16, pcm24"},
        {plugin + "in.wav - ", 2, "standard output needs --type"},
        {plugin + "in.wav out.flac --quality 0.5", 2,
         "--quality: FLAC is not a lossy type, so it has no quality"},
        {"--remix 1,x " + plugin + "in.wav out.wav", 2, "'x' is not a channel"},
        {"--remix '1 3' " + plugin + "in.wav out.wav", 2,
         "--remix '1 3' names channel 3, but in.wav has 2 channels"},
        {"--remix '1 2 1' " + plugin + "in.wav out.wav", 2,
         "--remix '1 2 1' gives 3 channels, but " + kPlugin + " takes 2 inputs"},
        {"-r 500 " + plugin + "in.wav out.wav", 2, "from 1000 to 768000"},
        {plugin + "in.wav out.opus", 2, "(give --rate 48000 to resample it"},
        {"--input-rate 8000 " + plugin + "in.wav out.wav", 2, "give --input-type raw with it"},
        {"--input-type raw --input-rate 8000 " + plugin + "in.wav out.wav", 2,
         "needs --input-rate, --input-channels and --input-format"},
        {"no-such-plugin.so in.wav out.wav", 2, "no-such-plugin.so: no such file"},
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

// The plug-in's process starts as the input is opened: a mistake found
// meanwhile is all a render says, whatever the plug-in does as it loads.
TEST_F(RenderTest, AMistakeFoundWhileThePluginLoadsIsAllThatIsSaid) {
    for (const char* plugin : {"exits_in_main", "hangs_in_main"}) {
        const Outcome result = render("--timeout 5 " + faulty(plugin) + " missing.wav out.wav");
        const std::string said = "ostrel-render: missing.wav: no such file\n";
        EXPECT_EQ(result.status, 2) << plugin;
        // (The output may begin with what a launcher such as valgrind says.)
        const std::size_t from = result.output.size() - std::min(said.size(), result.output.size());
        EXPECT_EQ(result.output.substr(from), said) << plugin << "\n" << result.output;
        EXPECT_EQ(result.output.find("plug-in"), std::string::npos) << result.output;
    }
}

TEST_F(RenderTest, NeverWritesOverTheInput) {
    write("in.wav", noise(100));
    const Audio before = read("in.wav");
    ASSERT_EQ(run("ln -s in.wav link.wav").status, 0);
    for (const char* output : {"in.wav", "./in.wav", "link.wav"}) {
        const Outcome result = render("'" + kPlugin + "' in.wav " + output);
        EXPECT_EQ(result.status, 2) << output;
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
        {"writes_half_a_message", 1, "the plug-in's process answered out of turn in processing"},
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

// The output lines up with the input, as hosts line it up: the latency a
// plug-in reports is taken off the start and made up at the end; after the
// input's end the plug-in is rendered for as long as it sounds, or as long
// as asked, and the wrote line says both.
TEST_F(RenderTest, LatencyIsTakenOffAndTailsAreWhole) {
    const Audio in = noise(3000);
    write("noise.wav", in);
    Audio click;  // 10 frames, the first 1.0
    click.samples.assign(20, 0.0f);
    click.samples[0] = click.samples[1] = 1.0f;
    write("click.wav", click);
    click.rate = 1000;
    write("click1k.wav", click);
    click.rate = 400;  // echoes 2.5 s apart, after more than the quiet that ends a tail
    write("click400.wav", click);
    const struct {
        std::string arguments;
        std::size_t frames;
        const char* says;
    } rows[] = {
        {behaving("latent_delay") + " noise.wav", 3000, "); latency 100 frames, compensated\n"},
        // Left in, the latency pushes the input's last frames into the tail.
        {"--no-latency-compensation " + behaving("latent_delay") + " noise.wav", 3100,
         "); latency 100 frames, not compensated; tail 100 frames (0.002 s)\n"},
        // Echoes of 0.5^k every 1000 frames: the last above -120 dBFS is the 19th.
        {behaving("echo") + " click.wav", 19001, "); tail 18991 frames (0.431 s)\n"},
        {"--tail 0.5 " + behaving("echo") + " click.wav", 10 + 22050,
         "); tail 22050 frames (0.500 s)\n"},
        {"--tail 0 " + behaving("echo") + " click.wav", 10, " (processReplacing)\n"},
        {behaving("echo") + " click400.wav", 10, " (processReplacing)\n"},
        // The last echo heard within the minute is the 60th.
        {"-p feedback=1 " + behaving("echo") + " click1k.wav", 60001,
         "warning: the plug-in still sounded 60 s after the input's end; its tail is cut "
         "there (--tail SECONDS chooses its length)\n"},
    };
    int row = 0;
    for (const auto& [arguments, frames, says] : rows) {
        const std::string out = "out" + std::to_string(row++) + ".wav";
        const Outcome result = render(arguments + " " + out);
        EXPECT_EQ(result.status, 0) << arguments << "\n" << result.output;
        EXPECT_NE(result.output.find(says), std::string::npos) << arguments << "\n"
                                                               << result.output;
        EXPECT_EQ(read(out).samples.size(), 2 * frames) << arguments;
    }
    EXPECT_EQ(read("out0.wav").samples, in.samples);
    std::vector<float> late(200, 0.0f);  // 100 frames of silence, then the input
    late.insert(late.end(), in.samples.begin(), in.samples.end());
    EXPECT_EQ(read("out1.wav").samples, late);
    EXPECT_NE(render("--list " + behaving("latent_delay"))
                  .output.find("\nlatency     100 frames, compensated in renders\n"),
              std::string::npos);
    // A stream's header cannot know the tail's length: it says none.
    const Outcome piped =
        run(kRender + " " + behaving("echo") + " click.wav -t wav - | cat >piped.wav");
    ASSERT_EQ(piped.status, 0) << piped.output;
    const std::vector<float> echoes = read("piped.wav").samples;
    ASSERT_EQ(echoes.size(), 2u * 19001);
    EXPECT_EQ(echoes[std::size_t{2} * 19000], std::ldexp(1.0f, -19));
}

// One instance per channel, each opening within --timeout, though all
// together take longer: no false "hung".
TEST_F(RenderTest, EachInstanceOpensInItsOwnTime) {
    write("quad.wav", noise(1000, 4));
    const Outcome result = render("--timeout 1 " + faulty("slow_to_open") + " quad.wav out.wav");
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(read("out.wav").samples, read("quad.wav").samples);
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

// A batch's worker renders file after file in one plug-in process, with
// fresh instances; a file that faults is named alone, and the next file
// gets a fresh process. A process that leaves one of its own running is
// ended with it after that file, so each file says what its plug-in left.
TEST_F(RenderTest, ABatchKeepsItsPluginProcessUntilSomethingGoesWrong) {
    ASSERT_EQ(run("mkdir songs").status, 0);
    for (const char* name : {"a", "b", "c", "d"}) {
        Audio audio = noise(700);
        audio.rate = std::string(name) == "b" ? 22050 : 44100;  // b crashes it
        write(std::string("songs/") + name + ".wav", audio);
    }
    const Outcome batch = run("OSTREL_TEST_PIDS=pids " + kRender + " --jobs 1 --output-dir out " +
                              faulty("notes_its_process") + " songs");
    EXPECT_EQ(batch.status, 1) << batch.output;
    EXPECT_NE(batch.output.find("songs/b.wav: the plug-in crashed (segmentation fault) in "
                                "processing block 0"),
              std::string::npos)
        << batch.output;
    EXPECT_NE(batch.output.find("rendered 3 of 4 files into out; 1 failed: songs/b.wav\n"),
              std::string::npos)
        << batch.output;
    EXPECT_EQ(read("out/d.wav").samples, read("songs/d.wav").samples);
    // One process opened a and b, another c and d.
    const Outcome pids = run("uniq -c pids | awk '{print $1}' | tr '\\n' ' '");
    EXPECT_EQ(pids.output, "2 2 ") << run("cat pids").output;

    // A file refused once its instance was made leaves no instance behind
    // for the next file.
    ASSERT_EQ(run("mkdir mixed").status, 0);
    write("mixed/a.wav", noise(700, 3));  // more channels than the plug-in has inputs
    write("mixed/b.wav", noise(700));
    const Outcome mixed = render("--jobs 1 --output-dir mixed-out '" + kPlugin + "' mixed");
    EXPECT_EQ(mixed.status, 1) << mixed.output;
    EXPECT_NE(mixed.output.find("rendered 1 of 2 files into mixed-out; 1 failed: mixed/a.wav\n"),
              std::string::npos)
        << mixed.output;

    const Outcome helpers =
        run(kRender + " --jobs 1 --output-dir forked " + faulty("forks_in_open") + " songs");
    EXPECT_EQ(helpers.status, 0) << helpers.output;
    for (const char* name : {"a", "b", "c", "d"}) {
        EXPECT_NE(helpers.output.find(std::string("songs/") + name +
                                      ".wav: note: the plug-in left 1 process running; ended"),
                  std::string::npos)
            << name << "\n"
            << helpers.output;
    }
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
        const Outcome result =
            run(kRender + " --timeout 1 --list " + faulty(row.plugin) + " 2>list.err");
        EXPECT_EQ(result.status, 1) << row.plugin;
        EXPECT_EQ(result.output, "") << row.plugin << ": nothing is listed";
        const Outcome said = run("cat list.err; rm list.err");
        EXPECT_NE(said.output.find("ostrel-render: " + std::string(row.message)), std::string::npos)
            << said.output;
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
    EXPECT_EQ(overPlugin.status, 2);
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
// A FIFO waited for without a limit still gives way to SIGTERM: the
// renderer ends as the signal ends it.
TEST_F(RenderTest, AFifoWaitEndsAtSigterm) {
    write("in.wav", noise(100));
    ASSERT_EQ(run("mkfifo fifo.wav fifo.au").status, 0);
    for (const std::string files : {"fifo.wav out.wav", "in.wav fifo.au"}) {
        const Outcome result = run("timeout -s KILL 30 " + kRender + " --timeout 0 '" + kPlugin +
                                   "' " + files + " & p=$!; sleep 1; kill -TERM $p; wait $p");
        EXPECT_EQ(result.status, 128 + SIGTERM) << files << "\n" << result.output;
    }
}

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
        int status;  // 2: the command line asks what this plug-in cannot do
        const char* message;
    } rows[] = {
        {faulty("null_dispatcher"), 1, "dispatcher entry is null"},
        {faulty("wrong_magic"), 1, "magic 0x12345678, not VstP"},
        {faulty("huge_counts"), 1, "numParams 2147483647 is absurd"},
        {"--param gain=1 " + faulty("twin_names"), 2,
         "has 2 parameters named 'gain' (indices 0, 1); give the index instead"},
    };
    for (const auto& row : rows) {
        const std::string arguments = row.arguments + " in.wav out.wav";
        const Outcome result = render(arguments);
        EXPECT_EQ(result.status, row.status) << arguments;
        EXPECT_NE(result.output.find(row.message), std::string::npos) << arguments << "\n"
                                                                      << result.output;
    }
    const Outcome listed = render("--list " + faulty("long_name"));
    EXPECT_NE(listed.output.find("[longer than the 8 characters allowed]"), std::string::npos)
        << listed.output;
}

// Values in a display's unit, found by bisection on the display alone.
// What a plug-in or a file name holds reaches a terminal only as what can
// be seen: controls, invisible format characters and separators as escapes.
TEST(SafeText, ShowsWhatCouldChangeTheLineAsEscapes) {
    const struct {
        const char* text;
        const char* shown;
    } rows[] = {
        {"plain \xc3\xa9t\xc3\xa9 \xe6\x97\xa5", "plain \xc3\xa9t\xc3\xa9 \xe6\x97\xa5"},
        {"a\x1b[2Jb", "a\\x1b[2Jb"},
        {"\xc2\x9b"
         "31m",
         "\\u009b31m"},
        {"evil\xe2\x80\xae"
         "gnp.exe",
         "evil\\u202egnp.exe"},  // right-to-left override
        {"zero\xe2\x80\x8b"
         "width",
         "zero\\u200bwidth"},  // zero-width space
        {"line\xe2\x80\xa8"
         "break",
         "line\\u2028break"},  // line separator
        {"\xef\xbb\xbf"
         "bom",
         "\\ufeffbom"},                             // byte order mark
        {"tag\xf3\xa0\x80\x81", "tag\\U000e0001"},  // a language tag
        {"half \xe2\x80", "half \\xe2\\x80"},       // not UTF-8
    };
    for (const auto& row : rows) {
        EXPECT_EQ(ostrel::safeText(row.text), row.shown) << row.text;
    }
}

TEST(DisplayValues, FoundOnTheDisplay) {
    using ostrel::DisplayAt;
    auto display = [](double (*shown)(double), const char* format) -> DisplayAt {
        return [shown, format](float x, std::string& text, std::string&) {
            char buffer[64];
            std::snprintf(buffer, sizeof buffer, format, shown(x));
            text = buffer;
            return true;
        };
    };
    // 20 Hz to 20 kHz on a logarithmic knob, one decimal shown.
    const DisplayAt hertz = display([](double x) { return 20.0 * std::pow(1000.0, x); }, "%.1f");
    const DisplayAt falling = display([](double x) { return 100.0 - 100.0 * x; }, "%.0f %%");
    const DisplayAt wavy = display([](double x) { return std::sin(9.0 * x); }, "%.3f");
    const DisplayAt words = [](float x, std::string& text, std::string&) {
        text = x < 0.5f ? "Off" : "On";
        return true;
    };
    const struct {
        const char* value;
        const DisplayAt* shown;
        const char* label;
        const char* found;  // the display at the value found, or part of the error
        bool ok;
    } rows[] = {
        {"440Hz", &hertz, "Hz", "440.0", true},
        {"1kHz", &hertz, "Hz", "1000.0", true},
        {"1.5 kHz", &hertz, "Hz", "1500.0", true},
        {"25%", &falling, "", "25 %", true},
        {"25kHz", &hertz, "Hz",
         "freq shows 20 Hz at 0, 632.5 Hz at 0.5 and 20000 Hz at 1; 25kHz is beyond that", false},
        {"3dB", &hertz, "Hz", "freq shows Hz; 3dB is in another unit", false},
        {"0.5", &wavy, "", "not a display that rises or falls steadily", false},
        {"1", &words, "", "freq shows \"Off\" at 0, which does not read as a number", false},
    };
    for (const auto& row : rows) {
        ostrel::UnitValue wanted;
        ASSERT_TRUE(ostrel::parseUnitValue(row.value, wanted)) << row.value;
        float found = -1.0f;
        std::string error;
        const bool ok =
            ostrel::findDisplayedValue("freq", wanted, row.label, *row.shown, found, error);
        ASSERT_EQ(ok, row.ok) << row.value << ": " << error;
        if (ok) {
            std::string text, ignored;
            (*row.shown)(found, text, ignored);
            EXPECT_EQ(text, row.found) << row.value;
        } else {
            EXPECT_NE(error.find(row.found), std::string::npos) << error;
        }
    }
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
