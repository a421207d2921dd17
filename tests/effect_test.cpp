// The centre-cancelling effect: its programs, its parameter and its
// processing, through the record's entries as a host reaches them.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ostrel/effect/adelay.h"
#include "ostrel/framework/aeffeditor.h"
#include "ostrel/test/centre_formula.h"
#include "ostrel/test/record_fields.h"

// The program table is the only array the effect allocates without
// throwing; this switch makes that allocation fail. ThreadSanitizer's
// runtime owns the allocation operators, so its builds go without.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define OSTREL_NO_NEW_REPLACEMENT 1
#endif
#endif

#if !defined(OSTREL_NO_NEW_REPLACEMENT)
// Read by the replacement nothrow array allocation below; while it is set, every nothrow `new[]`
// in this program returns null. Only the construction test sets it, and clears it again at once.
static bool failNothrowArrays = false;

// Not inlined, so that every call reaches whichever definition is in force.
__attribute__((noinline)) void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    // With the flag clear it forwards to the ordinary array allocation, so tests that never set
    // the flag see the default behaviour.
    return failNothrowArrays ? nullptr : ::operator new[](size);
}
#endif

namespace {

// An ADelay that lets tests attach an editor and see the current program.
class TestDelay : public ADelay {
public:
    // No host callback: every test drives the effect through its record alone, as a host would, or
    // through the class itself.
    TestDelay() : ADelay(nullptr) {}
    void attach(AEffEditor* e) { editor = e; }
    // Exposes the inherited program index, so the construction test can read it without going
    // through the dispatcher.
    std::int32_t current() const { return curProgram; }
};

// Counts `postUpdate` calls into an int that the test owns and reads.
class CountingEditor : public AEffEditor {
public:
    explicit CountingEditor(int& posts) : posts(posts) {}
    void postUpdate() override { ++posts; }

private:
    // Refers to the caller's counter, which must outlive every call to `postUpdate`.
    int& posts;
};

// Each test gets a fresh effect and its record, so levels, programs and names never carry over
// from one test to the next.
class EffectTest : public ::testing::Test {
protected:
    TestDelay effect;
    // Initialised after `effect` because members are built in declaration order; declared first,
    // it would call `getAeffect` on an unbuilt object.
    AEffect* record = effect.getAeffect();

    // Defaults of zero and null let a test name only the arguments a request uses.
    std::intptr_t request(std::int32_t opcode, std::int32_t index = 0, std::intptr_t value = 0,
                          void* ptr = nullptr, float opt = 0.0f) {
        return record->dispatcher(record, opcode, index, value, ptr, opt);
    }
    std::string text(std::int32_t opcode, std::int32_t index = 0) {
        // Zero-filled, so the string read back still ends in the buffer when the effect writes
        // fewer bytes or none.
        char buffer[kProgramNameSize] = {};
        request(opcode, index, 0, buffer);
        return buffer;
    }
    // Parameter 0 is the only index that stores a value.
    void setLevel(float level) { record->setParameter(record, 0, level); }
    float level() { return record->getParameter(record, 0); }
};

TEST_F(EffectTest, NewInstance) {
    EXPECT_EQ(record->numPrograms, 2);
    EXPECT_EQ(record->numParams, 1);
    EXPECT_EQ(record->numInputs, 2);
    EXPECT_EQ(record->numOutputs, 2);
    // The only flag set is `effFlagsCanReplacing`.
    EXPECT_EQ(record->flags, effFlagsCanReplacing);
    EXPECT_EQ(record->uniqueID, 0x5A515552);
    EXPECT_TRUE(effect.hasPrograms());
    EXPECT_EQ(request(effGetProgram), 0);
    EXPECT_EQ(text(effGetProgramName), "Default");
    EXPECT_EQ(text(effGetParamName), "common");
    EXPECT_EQ(text(effGetParamLabel), "dB");
    // The start level of 1 shows as 0 dB.
    EXPECT_EQ(text(effGetParamDisplay), "0.000000");
    EXPECT_EQ(level(), 1.0f);
    EXPECT_EQ(effect.getVu(), 0.0f);
    EXPECT_EQ(request(effGetVu), 0);
}

// Only program 0 stores the level. Switching programs never applies a stored value, and while
// program 1 is current `setParameter` changes nothing.
TEST_F(EffectTest, LevelChangesOnlyWhileProgramZeroIsCurrent) {
    setLevel(0.5f);
    EXPECT_EQ(level(), 0.5f);
    EXPECT_EQ(text(effGetParamDisplay), "-6.00000");

    request(effSetProgram, 0, 1);
    EXPECT_EQ(request(effGetProgram), 1);
    EXPECT_EQ(level(), 0.5f) << "program 1's stored level is not applied";
    setLevel(0.25f);
    EXPECT_EQ(level(), 0.5f) << "program 1 stores nothing";

    request(effSetProgram, 0, 0);
    EXPECT_EQ(level(), 0.5f) << "program 0 kept its level";

    // Stored as given, so values outside 0 to 1 also reach the processing.
    setLevel(1.5f);  // not clamped
    EXPECT_EQ(level(), 1.5f);
    // Indices other than 0 are ignored on set and read back as 0.
    record->setParameter(record, 1, 0.3f);
    record->setParameter(record, -1, 0.3f);
    EXPECT_EQ(level(), 1.5f);
    EXPECT_EQ(record->getParameter(record, 1), 0.0f);
    EXPECT_EQ(record->getParameter(record, -1), 0.0f);
}

TEST_F(EffectTest, SelectingProgramOneFirstKeepsTheStartLevel) {
    request(effSetProgram, 0, 1);
    EXPECT_EQ(level(), 1.0f);
    // Out-of-range selections are dropped, so the current program stays 1.
    request(effSetProgram, 0, 2);   // past the end: ignored
    request(effSetProgram, 0, -1);  // negative: ignored
    EXPECT_EQ(request(effGetProgram), 1);
}

TEST_F(EffectTest, ProgramNames) {
    char name[] = "Wide";
    request(effSetProgramName, 0, 0, name);
    // Program 0's name is fixed; renaming it while it is current is ignored.
    EXPECT_EQ(text(effGetProgramName), "Default") << "program 0 always shows Default";

    request(effSetProgram, 0, 1);
    request(effSetProgramName, 0, 0, name);
    EXPECT_EQ(text(effGetProgramName), "Wide");
    request(effSetProgram, 0, 0);
    EXPECT_EQ(text(effGetProgramName), "Default");
    request(effSetProgram, 0, 1);
    EXPECT_EQ(text(effGetProgramName), "Wide");

    // Long names keep their first 23 characters; nothing lands past the
    // 24 bytes of the stored name (the other program's entry follows it).
    for (const std::string& longName :
         {std::string(23, 'a'), std::string(24, 'b'), std::string(40, 'c')}) {
        // A fresh copy, because `setProgramName` takes a writable `char*`; `longName` is kept for
        // the comparison.
        std::string copy = longName;
        request(effSetProgramName, 0, 0, copy.data());
        // The stored name holds 23 characters and a terminator: a 40-character name comes back as
        // its first 23 'c's.
        EXPECT_EQ(text(effGetProgramName), longName.substr(0, 23));
    }
    request(effSetProgram, 0, 0);
    // Program 0 still has level 1 after the long names, so nothing was written into its
    // neighbouring entry.
    EXPECT_EQ(level(), 1.0f) << "program 0's entry is intact";
}

TEST_F(EffectTest, OtherParameterIndicesLeaveTheBufferAlone) {
    for (std::int32_t opcode : {effGetParamName, effGetParamLabel, effGetParamDisplay}) {
        for (std::int32_t index : {1, -1, 1000}) {
            char buffer[16];
            // Filled with a marker byte, so any byte the effect writes shows up.
            std::memset(buffer, 0xA5, sizeof buffer);
            request(opcode, index, 0, buffer);
            EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(sizeof buffer, '\xA5'))
                << "request " << opcode << " index " << index;
        }
    }
}

// Every `setParameter` call posts an update, whatever the index or the current program, and so
// does every program change.
TEST_F(EffectTest, AttachedEditorHearsOfEveryParameterChange) {
    int posts = 0;
    effect.attach(new CountingEditor(posts));
    setLevel(0.5f);
    record->setParameter(record, 3, 0.5f);  // stores nothing, still notifies
    EXPECT_EQ(posts, 2);
    request(effSetProgram, 0, 1);
    EXPECT_EQ(posts, 3);
    setLevel(0.5f);  // program 1: stores nothing, still notifies
    EXPECT_EQ(posts, 4);
}

TEST_F(EffectTest, MainsChangedChangesNothing) {
    setLevel(0.25f);
    // A plain copy of the record, so the fields can be compared after suspend (0) and resume (1).
    const AEffect before = *record;
    request(effMainsChanged, 0, 0);
    request(effMainsChanged, 0, 1);
    EXPECT_EQ(ostrel::test::recordFields(*record), ostrel::test::recordFields(before));
    EXPECT_EQ(level(), 0.25f);
}

#if !defined(OSTREL_NO_NEW_REPLACEMENT)
TEST(EffectConstruction, WithoutAProgramTableTheInstanceSaysSo) {
    failNothrowArrays = true;
    // Probes that the replacement is in force before relying on it; some runtimes substitute their
    // own allocator.
    void* probe = ::operator new[](1, std::nothrow);
    if (probe != nullptr) {  // valgrind puts its own allocator in place of ours
        failNothrowArrays = false;
        ::operator delete[](probe);
        GTEST_SKIP() << "allocation failures cannot be injected in this run";
    }
    // The instance itself comes from the throwing `new`, so only the effect's nothrow array
    // allocation fails.
    auto effect = std::make_unique<TestDelay>();
    failNothrowArrays = false;
    // Without the table the instance still has level 1, program 0 and its identifier.
    EXPECT_FALSE(effect->hasPrograms());
    EXPECT_EQ(effect->getParameter(0), 1.0f);
    EXPECT_EQ(effect->current(), 0);
    EXPECT_EQ(effect->getAeffect()->uniqueID, 0x5A515552);
}
#endif

// ---- processing ------------------------------------------------------------

using Entry = AEffectProcessProc AEffect::*;
// Both processing entries, so each processing test can run the same rows through each of them.
const Entry kEntries[] = {&AEffect::process, &AEffect::processReplacing};

// Runs one block through an entry; the outputs start as `fill`.
constexpr std::int32_t kWholeBlock = std::numeric_limits<std::int32_t>::max();

struct Block {
    std::vector<float> out0, out1;
};

// The inputs are taken by value, giving writable copies for `float**`. `frames` defaults to the
// block's length and can be overridden to test zero, negative or short counts.
Block run(AEffect* record, Entry entry, std::vector<float> left, std::vector<float> right,
          float fill = 0.0f, std::int32_t frames = kWholeBlock) {
    // Both outputs start as `fill`, so a test can see which samples were written and whether the
    // old contents affected them.
    Block b{std::vector<float>(left.size(), fill), std::vector<float>(left.size(), fill)};
    float* inputs[2] = {left.data(), right.data()};
    float* outputs[2] = {b.out0.data(), b.out1.data()};
    (record->*entry)(record, inputs, outputs,
                     frames == kWholeBlock ? static_cast<std::int32_t>(left.size()) : frames);
    return b;
}

TEST_F(EffectTest, OutputIsTheCentreCancelledSignal) {
    const struct {
        // The rows follow out = ((2g+1)L − R)/(g+1) on both channels. For example, g = 0.5, L = 1,
        // R = 0 gives 2/1.5 = 1.3333334; g = 1 gives (3L − R)/2.
        float level, left, right, out;
    } rows[] = {
        {0.0f, 0.5f, 0.25f, 0.25f},   // L - R
        {1.0f, 0.5f, 0.25f, 0.625f},  // (3L - R) / 2
        {0.0f, 0.5f, 0.5f, 0.0f},     // the common part vanishes
        {1.0f, 0.5f, 0.5f, 0.5f},     // a centred signal passes unchanged
        {0.5f, 0.5f, 0.5f, 0.33333334f},
        {0.5f, 1.0f, 0.0f, 1.3333334f},
        {0.5f, 0.0f, 1.0f, -0.6666667f},
        {0.25f, 0.8f, 0.2f, 0.8f},
        {0.0f, 1.0f, -1.0f, 2.0f},  // never clipped
        {0.25f, 1.0f, -1.0f, 2.0f},
        {0.5f, 1.0f, -1.0f, 2.0f},
        {1.0f, 1.0f, -1.0f, 2.0f},
        {-1.0f, 0.5f, 0.25f, 0.0f},  // 1/0 would poison the mix: silence
    };
    for (Entry entry : kEntries) {
        for (const auto& row : rows) {
            setLevel(row.level);
            const Block b = run(record, entry, {row.left}, {row.right}, 9.0f);
            // Exact equality: every float in the table is the expected rounded value.
            EXPECT_EQ(b.out0[0], row.out)
                << "g " << row.level << " L " << row.left << " R " << row.right;
            EXPECT_EQ(b.out1[0], row.out);
        }
    }
}

// Uniform samples in [-1, 1). Sharing one engine gives successive blocks different data, while the
// seed fixes all of it.
std::vector<float> noise(std::size_t frames, std::mt19937& random) {
    std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
    std::vector<float> samples(frames);
    for (float& each : samples) {
        each = sample(random);
    }
    return samples;
}

// Noise over many levels, against the formula evaluated independently.
TEST_F(EffectTest, EverySampleIsRoundedOnceFromDouble) {
    std::mt19937 random(7);
    const std::vector<float> left = noise(1000, random), right = noise(1000, random);
    // Levels include 3.0, beyond the 0 to 1 range that the parameter nominally has.
    for (float g : {0.0f, 0.1f, 0.5f, 0.7071f, 1.0f, 3.0f}) {
        setLevel(g);
        for (Entry entry : kEntries) {
            // A fill of -5 shows that the result does not depend on what the outputs held.
            const Block b = run(record, entry, left, right, -5.0f);
            ASSERT_TRUE(ostrel::test::followsCentreFormula(left.data(), right.data(), b.out0.data(),
                                                           b.out1.data(), left.size(), g));
        }
    }
}

// The first block of a length is prepared for; the next like it takes the
// entry's shortest way, which on some processors holds a kernel of its own.
// Both give the reference's bits, at lengths around the vector widths and
// where blocks start to stream.
TEST_F(EffectTest, BlocksLikeTheLastGiveTheReferenceBitsToo) {
    std::mt19937 random(11);
    const float g = 0.3f;
    setLevel(g);
    for (std::size_t frames :
         {1, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, 1023, 4099, (1 << 18) - 1, 1 << 18}) {
        const std::vector<float> left = noise(frames, random), right = noise(frames, random);
        std::vector<float> want(frames);
        // The reciprocal is computed in double, as the reference expects. One buffer takes both
        // outputs because the two channels are equal.
        cancelCentreScalar(left.data(), right.data(), want.data(), want.data(),
                           static_cast<std::int32_t>(frames), g, 1.0 / (g + 1.0));
        // The second call repeats the length, so it takes the entry's path for blocks like the
        // last.
        for (int call = 0; call < 2; ++call) {
            const Block b = run(record, &AEffect::processReplacing, left, right, -5.0f);
            const std::size_t bytes = frames * sizeof(float);
            // `memcmp` compares bits, so a sign of zero or any other bit-level difference counts
            // as a mismatch.
            ASSERT_EQ(std::memcmp(b.out0.data(), want.data(), bytes), 0) << frames << " frames";
            ASSERT_EQ(std::memcmp(b.out1.data(), want.data(), bytes), 0) << frames << " frames";
        }
    }
}

TEST_F(EffectTest, ProcessWritesOverItsOutputsLikeProcessReplacing) {
    setLevel(0.3f);
    const std::vector<float> left = {0.1f, -0.7f, 0.33f, 1.0f}, right = {0.9f, 0.2f, -0.5f, 1.0f};
    const Block replaced = run(record, &AEffect::processReplacing, left, right, 0.0f);
    // A NaN fill would spread into any output that read its old contents, so equal results show
    // that `process` does not read them.
    for (float fill : {0.0f, 1.0f, -123.0f, std::numeric_limits<float>::quiet_NaN()}) {
        const Block processed = run(record, &AEffect::process, left, right, fill);
        EXPECT_EQ(processed.out0, replaced.out0) << "outputs held " << fill;
        EXPECT_EQ(processed.out1, replaced.out1);
    }
}

TEST_F(EffectTest, NoFramesWritesNothing) {
    for (Entry entry : kEntries) {
        // Zero and negative counts, down to the smallest `int32_t` (written this way because
        // 2147483648 does not fit an int), must leave the fill of 7 in place.
        for (std::int32_t frames : {0, -1, -2147483647 - 1}) {
            const Block b = run(record, entry, {0.5f, 0.5f}, {0.1f, 0.1f}, 7.0f, frames);
            EXPECT_EQ(b.out0, (std::vector<float>{7.0f, 7.0f})) << frames;
            EXPECT_EQ(b.out1, (std::vector<float>{7.0f, 7.0f})) << frames;
        }
        const Block one = run(record, entry, {0.5f, 0.5f}, {0.1f, 0.1f}, 7.0f, 1);
        EXPECT_NE(one.out0[0], 7.0f);
        // With a count of 1, only the first of the two samples may change.
        EXPECT_EQ(one.out0[1], 7.0f) << "exactly one frame written";
        EXPECT_EQ(one.out1[1], 7.0f);
    }
}

// The outputs alias the inputs, either straight or crossed. Matching the separate run requires
// that each frame's inputs are read before either of its outputs is written.
TEST_F(EffectTest, InPlaceStraightAndCrossed) {
    setLevel(0.4f);
    const std::vector<float> left = {0.25f, -0.5f, 0.75f, 0.1f, -1.0f},
                             right = {0.5f, 0.5f, -0.25f, 0.3f, 1.0f};
    const Block separate = run(record, &AEffect::processReplacing, left, right);
    for (Entry entry : kEntries) {
        for (bool crossed : {false, true}) {
            // Fresh copies for each case, since each in-place run overwrites them.
            std::vector<float> l = left, r = right;
            float* inputs[2] = {l.data(), r.data()};
            float* outputs[2] = {crossed ? r.data() : l.data(), crossed ? l.data() : r.data()};
            (record->*entry)(record, inputs, outputs, static_cast<std::int32_t>(l.size()));
            // Both channels carry the same result, so both compare with `out0`.
            EXPECT_EQ(l, separate.out0) << (crossed ? "crossed" : "straight");
            EXPECT_EQ(r, separate.out0) << (crossed ? "crossed" : "straight");
        }
    }
}

TEST_F(EffectTest, LevelChangeAppliesFromTheNextCall) {
    setLevel(0.0f);
    // With L equal to R, level 0 gives silence and level 1 passes the 0.5 unchanged.
    const Block first = run(record, &AEffect::processReplacing, {0.5f, 0.5f}, {0.5f, 0.5f});
    setLevel(1.0f);
    const Block second = run(record, &AEffect::processReplacing, {0.5f, 0.5f}, {0.5f, 0.5f});
    EXPECT_EQ(first.out0, (std::vector<float>{0.0f, 0.0f}));
    EXPECT_EQ(second.out0, (std::vector<float>{0.5f, 0.5f}));
}

// One thread automates the level through the record while another
// processes: every block uses one level throughout (read once per call),
// and the race detector sees nothing wrong.
TEST(EffectThreads, AutomationWhileProcessing) {
    // A plain `TEST`, so the instance is local rather than from the fixture.
    TestDelay effect;
    AEffect* record = effect.getAeffect();
    constexpr int kFrames = 64;
    std::vector<float> left(kFrames), right(kFrames);
    std::mt19937 random(3);
    std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
    for (int i = 0; i < kFrames; ++i) {
        left[i] = sample(random);
        right[i] = sample(random);
    }
    const float levels[2] = {0.25f, 0.75f};
    std::vector<float> expected[2];
    // The expected output for each level is recorded before the threads start.
    for (int k = 0; k < 2; ++k) {
        record->setParameter(record, 0, levels[k]);
        expected[k] = run(record, &AEffect::processReplacing, left, right).out0;
    }

    std::atomic<bool> done{false};
    // Alternates the two levels 20000 times through the record's entry.
    std::thread automation([&] {
        for (int round = 0; round < 20000; ++round) {
            record->setParameter(record, 0, levels[round % 2]);
        }
        done = true;
    });
    int blocks = 0, mixed = 0;
    // Keeps processing until the automation ends and at least 100 blocks have run.
    while (!done || blocks < 100) {
        const Block b = run(record, &AEffect::processReplacing, left, right);
        // A block matching neither expected output would mean the level changed within the block.
        mixed += (b.out0 != expected[0] && b.out0 != expected[1]) ? 1 : 0;
        // The level read back must always be one of the two values set, never any other value.
        const float level = record->getParameter(record, 0);
        mixed += (level != levels[0] && level != levels[1]) ? 1 : 0;
        ++blocks;
    }
    automation.join();
    EXPECT_EQ(mixed, 0) << "of " << blocks << " blocks";
}

}  // namespace
