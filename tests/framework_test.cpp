// The plug-in record, the five entries, the dispatcher, AudioEffect's
// defaults, setters and host queries, and AEffEditor.
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "ostrel/framework/aeffeditor.h"
#include "ostrel/framework/audioeffect.h"
#include "ostrel/framework/plugin_entry.h"
#include "ostrel/framework/text_copy.h"
#include "ostrel/test/record_fields.h"
#include "ostrel/test/recording_host.h"

using ostrel::test::RecordingHost;

namespace {

// The smallest effect there can be: only the abstract `process` supplied.
class MinimalEffect : public AudioEffect {
public:
    // Passes the host callback and both counts straight to the base; every test here that has no
    // host passes nullptr.
    MinimalEffect(audioMasterCallback host, std::int32_t programs, std::int32_t params)
        : AudioEffect(host, programs, params) {}
    void process(float**, float**, std::int32_t) override {}
    // Reads the protected editor pointer of the base, so a test can see that a fresh effect has
    // none.
    AEffEditor* attachedEditor() const { return editor; }
    // Hands the editor to the effect. The base destroys it together with the effect, as the
    // EffectDestroysItsEditor test shows, so callers pass a new object and never delete it
    // themselves.
    void attach(AEffEditor* e) { editor = e; }
};

// An effect that writes one line per operation the record or the dispatcher
// reaches, with its arguments, and answers with recognisable values.
class RecordingEffect : public AudioEffect {
public:
    // Three programs and two parameters. Program indices 0 to 2 are the valid ones for setProgram
    // requests, and a request for program 3 is already out of range.
    explicit RecordingEffect(std::vector<std::string>& log, audioMasterCallback host = nullptr)
        : AudioEffect(host, 3, 2), log(log) {}
    // This runs before the base destructor. That is why "destroyed" comes before "editor
    // destroyed" in the log when the record closes the effect.
    ~RecordingEffect() override { log.push_back("destroyed"); }

    void attach(AEffEditor* e) { editor = e; }

    // These are the values getVu and getParameter answer, set by a test before it sends the
    // request.
    float vu = 0.0f;
    float parameterAnswer = 0.0f;

    void setParameter(std::int32_t index, float value) override {
        add("setParameter", index, value);
    }
    float getParameter(std::int32_t index) override {
        add("getParameter", index);
        return parameterAnswer;
    }
    void process(float** in, float** out, std::int32_t frames) override {
        add("process", ptrText(in), ptrText(out), frames);
    }
    void processReplacing(float** in, float** out, std::int32_t frames) override {
        add("processReplacing", ptrText(in), ptrText(out), frames);
    }
    void open() override { add("open"); }
    void close() override { add("close"); }
    std::int32_t getProgram() override {
        add("getProgram");
        return 2;
    }
    void setProgram(std::int32_t program) override { add("setProgram", program); }
    void setProgramName(char* name) override { add("setProgramName", name); }
    void getProgramName(char* name) override { add("getProgramName", ptrText(name)); }
    void getParameterLabel(std::int32_t index, char* text) override {
        add("getParameterLabel", index, ptrText(text));
    }
    void getParameterDisplay(std::int32_t index, char* text) override {
        add("getParameterDisplay", index, ptrText(text));
    }
    void getParameterName(std::int32_t index, char* text) override {
        add("getParameterName", index, ptrText(text));
    }
    float getVu() override {
        add("getVu");
        return vu;
    }
    void setSampleRate(float rate) override { add("setSampleRate", rate); }
    void setBlockSize(std::int32_t size) override { add("setBlockSize", size); }
    void suspend() override { add("suspend"); }
    void resume() override { add("resume"); }

    // Writes a pointer as a decimal address, so a log line shows which buffer arrived, not its
    // contents. A null pointer is written as "null".
    static std::string ptrText(const void* p) {
        return p == nullptr ? "null" : std::to_string(reinterpret_cast<std::uintptr_t>(p));
    }

private:
    // The overloads turn each logged argument into text. A float goes through std::to_string and
    // so keeps six decimals; 0.25f is written as "0.250000".
    static std::string text(const std::string& s) { return s; }
    static std::string text(const char* s) { return s; }
    static std::string text(std::int32_t v) { return std::to_string(v); }
    static std::string text(float v) { return std::to_string(v); }

    // The fold puts a comma before each argument, and substr(1) then drops the leading one.
    // add("setParameter", 0, 0.25f) gives "setParameter(0,0.250000)", and a call with no arguments
    // gives "open()".
    template <typename... Args>
    void add(const char* op, const Args&... args) {
        std::string line;
        ((line += "," + text(args)), ...);
        log.push_back(std::string(op) + "(" + (line.empty() ? line : line.substr(1)) + ")");
    }

    // This is a reference to the test's vector, so the vector must outlive the effect. The
    // destructor writes into it as well.
    std::vector<std::string>& log;
};

// An editor that writes one line per operation reached.
class RecordingEditor : public AEffEditor {
public:
    // Shares the effect's log, so a single vector shows the order of the effect's calls and the
    // editor's calls.
    explicit RecordingEditor(std::vector<std::string>& log) : log(log) {}
    ~RecordingEditor() override { log.push_back("editor destroyed"); }
    // Returns 11 and 12 so a test can tell that the dispatcher passed on the editor's own answer
    // rather than a fixed one.
    std::int32_t getRect(ERect** rect) override {
        log.push_back("editor getRect(" + RecordingEffect::ptrText(rect) + ")");
        return 11;
    }
    std::int32_t open(void* ptr) override {
        log.push_back("editor open(" + RecordingEffect::ptrText(ptr) + ")");
        return 12;
    }
    void close() override { log.push_back("editor close"); }
    void idle() override { log.push_back("editor idle"); }

private:
    std::vector<std::string>& log;
};

class FrameworkTest : public ::testing::Test {
protected:
    // RecordingHost keeps its calls and answers in static state. Resetting it here stops one
    // test's host traffic from showing up in the next test.
    void SetUp() override { RecordingHost::reset(); }
};

// ---- the record after the base constructor --------------------------------

TEST_F(FrameworkTest, BaseConstructorFillsTheRecord) {
    // Three programs and four parameters, which differ from the fixed values for inputs and
    // outputs, so a mix-up between the counts would be caught.
    MinimalEffect effect(nullptr, 3, 4);
    const AEffect& r = *effect.getAeffect();

    EXPECT_EQ(r.magic, 0x56737450);
    EXPECT_EQ(r.dispatcher, &dispatchEffectClass);
    EXPECT_EQ(r.process, &processClass);
    EXPECT_EQ(r.setParameter, &setParameterClass);
    EXPECT_EQ(r.getParameter, &getParameterClass);
    EXPECT_EQ(r.processReplacing, &processClassReplacing);
    EXPECT_EQ(r.numPrograms, 3);
    EXPECT_EQ(r.numParams, 4);
    EXPECT_EQ(r.numInputs, 1);
    EXPECT_EQ(r.numOutputs, 2);
    EXPECT_EQ(r.flags, 0);
    EXPECT_EQ(r.resvd1, 0);
    EXPECT_EQ(r.resvd2, 0);
    EXPECT_EQ(r.initialDelay, 0);
    EXPECT_EQ(r.realQualities, 0);
    EXPECT_EQ(r.offQualities, 0);
    EXPECT_EQ(r.ioRatio, 1.0f);
    // The record points back at the AudioEffect base subobject. The five entry functions use this
    // pointer to reach the instance.
    EXPECT_EQ(r.object, static_cast<AudioEffect*>(&effect));
    EXPECT_EQ(r.user, nullptr);
    EXPECT_EQ(r.uniqueID, 0x4E6F4566);
    EXPECT_EQ(r.version, 1);
    // Compares all 60 reserved bytes at once, so a single stray nonzero byte fails the test.
    EXPECT_EQ(std::vector<char>(r.future, r.future + sizeof r.future), std::vector<char>(60, 0));

    // These are the defaults a host sees until it sends a sample rate or block size request.
    EXPECT_EQ(effect.getSampleRate(), 44100.0f);
    EXPECT_EQ(effect.getBlockSize(), 1024);
    EXPECT_EQ(effect.getProgram(), 0);
    EXPECT_EQ(effect.attachedEditor(), nullptr);
    EXPECT_TRUE(RecordingHost::calls().empty()) << "the constructor asks the host nothing";
}

// ---- the dispatcher --------------------------------------------------------

struct DispatchRow {
    std::int32_t opcode;
    std::int32_t index;
    std::intptr_t value;
    float opt;
    bool passesPtr;  // the row hands the ptr argument on
    // The value the dispatcher must return for this row.
    std::intptr_t answer;
    // An empty text means the request must reach no operation at all.
    std::string call;  // what the effect records; {ptr} stands for ptr
};

// Every row hands the same buffer. The effSetProgramName row therefore shows the effect receiving
// the buffer's text "old name", while the getter rows show only its address.
TEST_F(FrameworkTest, EveryRequestReachesItsOperation) {
    char buffer[32] = "old name";
    const std::string ptr = RecordingEffect::ptrText(buffer);
    const std::vector<DispatchRow> rows = {
        {effOpen, 5, 6, 7.0f, false, 0, "open()"},
        {effSetProgram, 5, 1, 7.0f, false, 0, "setProgram(1)"},
        {effGetProgram, 5, 6, 7.0f, false, 2, "getProgram()"},
        {effSetProgramName, 5, 6, 7.0f, true, 0, "setProgramName(old name)"},
        {effGetProgramName, 5, 6, 7.0f, true, 0, "getProgramName({ptr})"},
        {effGetParamLabel, 5, 6, 7.0f, true, 0, "getParameterLabel(5,{ptr})"},
        {effGetParamDisplay, -3, 6, 7.0f, true, 0, "getParameterDisplay(-3,{ptr})"},
        {effGetParamName, 1, 6, 7.0f, true, 0, "getParameterName(1,{ptr})"},
        {effGetVu, 5, 6, 7.0f, false, 0, "getVu()"},
        {effSetSampleRate, 5, 6, 48000.0f, false, 0, "setSampleRate(48000.000000)"},
        {effSetBlockSize, 5, 256, 7.0f, false, 0, "setBlockSize(256)"},
        {effMainsChanged, 5, 0, 7.0f, false, 0, "suspend()"},
        {effMainsChanged, 5, 1, 7.0f, false, 0, "resume()"},
        {effMainsChanged, 5, -1, 7.0f, false, 0, "resume()"},
        {effIdentify, 9, 9, 9.0f, true, 0x4E764566, ""},
    };
    std::vector<std::string> log;
    RecordingEffect effect(log);
    AEffect* record = effect.getAeffect();
    for (const DispatchRow& row : rows) {
        SCOPED_TRACE("request " + std::to_string(row.opcode));
        // The log is cleared for each row so each request is checked on its own. The one effect
        // instance is kept across all rows.
        log.clear();
        EXPECT_EQ(record->dispatcher(record, row.opcode, row.index, row.value, buffer, row.opt),
                  row.answer);
        std::string expected = row.call;
        // Replaces the five characters of "{ptr}" with the buffer's decimal address, which is the
        // form ptrText logs.
        if (auto at = expected.find("{ptr}"); at != std::string::npos) {
            expected.replace(at, 5, ptr);
        }
        // An empty expected call becomes an empty log. The effIdentify row must answer without
        // calling into the effect at all.
        EXPECT_EQ(log, expected.empty() ? std::vector<std::string>{}
                                        : std::vector<std::string>{expected});
    }
}

// An editor is attached, so the editor-only requests in the list would have a target if they were
// routed. Yet they still call nothing, and the buffer stays untouched.
TEST_F(FrameworkTest, RequestsWithoutAnOperationCallNothingAndAnswerZero) {
    std::vector<std::string> log;
    RecordingEffect effect(log);
    effect.attach(new RecordingEditor(log));
    AEffect* record = effect.getAeffect();
    // This list includes kNumEffectRequests, just past the last request, together with -1 and both
    // int32 extremes. Any opcode outside the handled set answers 0.
    const std::int32_t silent[] = {effEditDraw,
                                   effEditMouse,
                                   effEditKey,
                                   effEditTop,
                                   effEditSleep,
                                   kNumEffectRequests,
                                   -1,
                                   std::numeric_limits<std::int32_t>::max(),
                                   std::numeric_limits<std::int32_t>::min()};
    char buffer[16] = "untouched";
    for (std::int32_t opcode : silent) {
        EXPECT_EQ(record->dispatcher(record, opcode, 1, 1, buffer, 1.0f), 0) << opcode;
    }
    EXPECT_TRUE(log.empty());
    EXPECT_STREQ(buffer, "untouched");
}

// Only program values from 0 to numPrograms - 1 reach setProgram. The range check is made on the
// full intptr_t value, before any narrowing.
TEST_F(FrameworkTest, SetProgramReachesOnlyExistingPrograms) {
    std::vector<std::string> log;
    RecordingEffect effect(log);  // three programs
    AEffect* record = effect.getAeffect();
    std::vector<std::intptr_t> ignored = {3, 4, -1, std::numeric_limits<std::intptr_t>::min(),
                                          std::numeric_limits<std::intptr_t>::max()};
    if (sizeof(std::intptr_t) == 8) {
        // 2^32 would read as program 0 if cut to 32 bits before the test.
        ignored.push_back(static_cast<std::intptr_t>(std::int64_t{1} << 32));
    }
    for (std::intptr_t value : ignored) {
        EXPECT_EQ(record->dispatcher(record, effSetProgram, 0, value, nullptr, 0.0f), 0);
    }
    EXPECT_TRUE(log.empty());
    // Both ends of the valid range still get through, in the order they were sent.
    record->dispatcher(record, effSetProgram, 0, 2, nullptr, 0.0f);
    record->dispatcher(record, effSetProgram, 0, 0, nullptr, 0.0f);
    EXPECT_EQ(log, (std::vector<std::string>{"setProgram(2)", "setProgram(0)"}));
}

// With two programs, the value 2 is just past the end and -1 is below it, so both are dropped. The
// program set by the last valid request, 1, stays current. This range check sits in the
// dispatcher; a direct setProgram call in the base is not checked.
TEST_F(FrameworkTest, BaseSetProgramRequestKeepsTheProgramWhenOutOfRange) {
    MinimalEffect effect(nullptr, 2, 1);
    AEffect* record = effect.getAeffect();
    record->dispatcher(record, effSetProgram, 0, 1, nullptr, 0.0f);
    record->dispatcher(record, effSetProgram, 0, 2, nullptr, 0.0f);
    record->dispatcher(record, effSetProgram, 0, -1, nullptr, 0.0f);
    EXPECT_EQ(record->dispatcher(record, effGetProgram, 0, 0, nullptr, 0.0f), 1);
}

// The VU answer is the float times 32767, truncated toward zero, clamped to the int32 range, and 0
// for NaN. For example, 0.5 gives 16383.5 and the answer is 16383. 65538 gives exactly 2147483646,
// while 65539 goes past the maximum and saturates.
TEST_F(FrameworkTest, VuIsScaledTruncatedAndSaturated) {
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        float vu;
        std::intptr_t answer;
    } rows[] = {
        {0.0f, 0},
        {0.5f, 16383},
        {1.0f, 32767},
        {-0.5f, -16383},
        {-1.0f, -32767},
        {65538.0f, 2147483646},  // the largest product in range stays exact
        {65539.0f, 2147483647},
        {1.0e30f, 2147483647},
        {inf, 2147483647},
        {-65538.0f, -2147483646},
        {-65540.0f, -2147483647 - 1},
        {-inf, -2147483647 - 1},
        {std::numeric_limits<float>::quiet_NaN(), 0},
    };
    std::vector<std::string> log;
    RecordingEffect effect(log);
    AEffect* record = effect.getAeffect();
    // Repeating the table under three rounding modes shows the answer is truncated whatever the
    // current mode is, and is never rounded.
    for (int mode : {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD}) {
        ASSERT_EQ(std::fesetround(mode), 0);
        for (const auto& row : rows) {
            effect.vu = row.vu;
            EXPECT_EQ(record->dispatcher(record, effGetVu, 0, 0, nullptr, 0.0f), row.answer)
                << "vu " << row.vu << " rounding mode " << mode;
        }
        EXPECT_EQ(std::fegetround(), mode) << "the caller's rounding mode is kept";
    }
    // Puts back the default rounding mode so the tests that follow run under normal float
    // rounding.
    std::fesetround(FE_TONEAREST);
}

// ---- the close rule --------------------------------------------------------

TEST_F(FrameworkTest, CloseThroughTheRecordClosesThenDestroys) {
    // Allocated with new, because closing through the record destroys the instance, and a stack
    // object here would then be destroyed twice.
    std::vector<std::string> log;
    auto* effect = new RecordingEffect(log);
    effect->attach(new RecordingEditor(log));
    AEffect* record = effect->getAeffect();
    // Through the record, close returns 1 and deletes the effect. Its destructor then destroys the
    // attached editor, so the log ends with both destructions.
    EXPECT_EQ(record->dispatcher(record, effClose, 4, 5, nullptr, 6.0f), 1);
    EXPECT_EQ(log, (std::vector<std::string>{"close()", "destroyed", "editor destroyed"}));
}

TEST_F(FrameworkTest, CloseThroughTheInstanceOnlyCloses) {
    std::vector<std::string> log;
    RecordingEffect effect(log);
    // A direct dispatcher call only closes and returns 0. The object stays alive, so the stack
    // instance is destroyed normally when the test ends.
    EXPECT_EQ(effect.dispatcher(effClose, 0, 0, nullptr, 0.0f), 0);
    EXPECT_EQ(log, std::vector<std::string>{"close()"});
    AEffect* record = effect.getAeffect();
    EXPECT_EQ(record->dispatcher(record, effIdentify, 0, 0, nullptr, 0.0f), 0x4E764566)
        << "the instance lives on";
}

// ---- the other four entries ------------------------------------------------

TEST_F(FrameworkTest, ParameterEntriesPassFloatsBitForBit) {
    std::vector<std::string> log;
    RecordingEffect effect(log);
    AEffect* record = effect.getAeffect();
    const std::uint32_t patterns[] = {
        0x3E800000u /* 0.25 */, 0x80000000u /* -0.0 */, 0x00000001u /* smallest subnormal */,
        0x7FC12345u /* quiet NaN with a payload */, 0xFF800000u /* -infinity */};
    for (std::uint32_t bits : patterns) {
        float value;
        std::memcpy(&value, &bits, sizeof value);
        effect.parameterAnswer = value;
        const float answer = record->getParameter(record, 7);
        std::uint32_t answerBits;
        std::memcpy(&answerBits, &answer, sizeof answerBits);
        EXPECT_EQ(answerBits, bits);
    }

    // setParameter: capture the float the instance receives.
    struct Capture : MinimalEffect {
        Capture() : MinimalEffect(nullptr, 1, 1) {}
        std::uint32_t bits = 0;
        std::int32_t index = 0;
        // Records the index and the raw bits received. The -4 sent below shows the entry passes
        // even a negative index through unchanged.
        void setParameter(std::int32_t i, float v) override {
            index = i;
            std::memcpy(&bits, &v, sizeof bits);
        }
    } capture;
    AEffect* captureRecord = capture.getAeffect();
    for (std::uint32_t bits : patterns) {
        float value;
        std::memcpy(&value, &bits, sizeof value);
        captureRecord->setParameter(captureRecord, -4, value);
        EXPECT_EQ(capture.bits, bits);
        EXPECT_EQ(capture.index, -4);
    }
}

// The arrays hold only null pointers, and the frame count of -3 is negative. This shows the
// entries forward their arguments as they are, without reading the buffers.
TEST_F(FrameworkTest, ProcessingEntriesPassTheirArguments) {
    std::vector<std::string> log;
    RecordingEffect effect(log);
    AEffect* record = effect.getAeffect();
    float* inputs[2] = {};
    float* outputs[2] = {};
    record->process(record, inputs, outputs, 77);
    record->processReplacing(record, inputs, outputs, -3);
    const std::string in = RecordingEffect::ptrText(inputs);
    const std::string out = RecordingEffect::ptrText(outputs);
    EXPECT_EQ(log, (std::vector<std::string>{"process(" + in + "," + out + ",77)",
                                             "processReplacing(" + in + "," + out + ",-3)"}));
}

// ---- base defaults ---------------------------------------------------------

TEST_F(FrameworkTest, BaseDefaultsAreNeutral) {
    MinimalEffect effect(nullptr, 2, 1);
    AEffect* record = effect.getAeffect();

    // Each base text operation writes only a terminating zero into the first byte. "something"
    // therefore reads as empty, while the bytes after it remain in place.
    for (std::int32_t opcode : {effGetProgramName, effGetParamLabel, effGetParamDisplay,
                                effGetParamName, effSetProgramName}) {
        char text[kProgramNameSize] = "something";
        record->dispatcher(record, opcode, 5, 0, text, 0.0f);
        EXPECT_EQ(text[0], '\0') << "request " << opcode << " leaves an empty text";
        EXPECT_STREQ(text + 1, "omething") << "and writes only the first byte";
    }
    EXPECT_EQ(record->getParameter(record, 0), 0.0f);
    EXPECT_EQ(record->dispatcher(record, effGetVu, 0, 0, nullptr, 0.0f), 0);

    // A direct call to setProgram stores any value, even one beyond the two programs this effect
    // has.
    effect.setProgram(7);  // unchecked in the base
    EXPECT_EQ(effect.getProgram(), 7);

    // The sample rate arrives in opt and the block size in value. The base stores both, and the
    // getters read them back.
    record->dispatcher(record, effSetSampleRate, 0, 0, nullptr, 96000.0f);
    record->dispatcher(record, effSetBlockSize, 0, 64, nullptr, 0.0f);
    EXPECT_EQ(effect.getSampleRate(), 96000.0f);
    EXPECT_EQ(effect.getBlockSize(), 64);

    float left[4] = {1, 2, 3, 4}, right[4] = {5, 6, 7, 8};
    float out0[4] = {-1, -2, -3, -4}, out1[4] = {-5, -6, -7, -8};
    float* inputs[2] = {left, right};
    float* outputs[2] = {out0, out1};
    // The base processReplacing does not write its outputs, so the output buffers keep their
    // negative markers.
    record->processReplacing(record, inputs, outputs, 4);
    EXPECT_EQ(std::vector<float>(out0, out0 + 4), (std::vector<float>{-1, -2, -3, -4}));
    EXPECT_EQ(std::vector<float>(out1, out1 + 4), (std::vector<float>{-5, -6, -7, -8}));
}

TEST_F(FrameworkTest, RecordSettersChangeOnlyTheirField) {
    MinimalEffect effect(nullptr, 1, 1);
    // Keeps a copy of the whole record. The test then compares every field after the setters run,
    // which catches a setter that changes a field other than its own.
    const AEffect before = *effect.getAeffect();
    // The code handed to setUniqueID appears in the record's uniqueID field as 0x5A515552.
    effect.setUniqueID(fourCharCode("ZQUR"));
    effect.setNumInputs(2);
    effect.setNumOutputs(6);
    effect.setInitialDelay(128);
    effect.setRealtimeQualities(3);
    effect.setOfflineQualities(9);
    AEffect expected = before;
    expected.uniqueID = 0x5A515552;
    expected.numInputs = 2;
    expected.numOutputs = 6;
    expected.initialDelay = 128;
    expected.realQualities = 3;
    expected.offQualities = 9;
    EXPECT_EQ(ostrel::test::recordFields(*effect.getAeffect()),
              ostrel::test::recordFields(expected));
}

// Each flag setter sets its bit when the argument is nonzero and clears it when the argument is
// zero, leaving every other bit as it was.
TEST_F(FrameworkTest, FlagSettersLeaveOtherBitsAlone) {
    const struct {
        void (AudioEffect::*setter)(std::int32_t);
        std::int32_t bit;
    } setters[] = {
        {&AudioEffect::hasClip, 2},
        {&AudioEffect::hasVu, 4},
        {&AudioEffect::canMono, 8},
        {&AudioEffect::canProcessReplacing, 16},
    };
    for (const auto& s : setters) {
        // The starting values are no flags; only bit 16; every bit except the sign and the bit
        // under test; and all bits. Together they show that neighbouring bits, including the sign
        // bit, survive both setting and clearing.
        for (std::int32_t start : {0, 16, 0x7FFFFFFF & ~s.bit, -1}) {
            MinimalEffect effect(nullptr, 1, 1);
            effect.getAeffect()->flags = start;
            (effect.*s.setter)(-7);  // any nonzero value is true
            EXPECT_EQ(effect.getAeffect()->flags, start | s.bit) << "bit " << s.bit;
            (effect.*s.setter)(0);
            EXPECT_EQ(effect.getAeffect()->flags, start & ~s.bit) << "bit " << s.bit;
        }
    }
    // A worked case: clip on top of flags 16 gives 16 | 2 = 18, and clearing it brings the flags
    // back to 16.
    MinimalEffect effect(nullptr, 1, 1);
    effect.getAeffect()->flags = 16;
    effect.hasClip(1);
    EXPECT_EQ(effect.getAeffect()->flags, 18);
    effect.hasClip(0);
    EXPECT_EQ(effect.getAeffect()->flags, 16);
}

// ---- questions to the host -------------------------------------------------

TEST_F(FrameworkTest, HostQueriesWithoutAHostTakeTheFixedAnswers) {
    // With no host callback the queries need no call: the version reads 1, the id reads 0,
    // masterIdle does nothing, and every input and output counts as connected.
    MinimalEffect effect(nullptr, 1, 1);
    EXPECT_EQ(effect.getMasterVersion(), 1);
    EXPECT_EQ(effect.getCurrentUniqueId(), 0);
    effect.masterIdle();
    EXPECT_EQ(effect.isInputConnected(0), 1);
    EXPECT_EQ(effect.isOutputConnected(1), 1);
}

// Each query must make exactly one host call, with a null ptr and a zero opt, and turn the host's
// answer into its result.
TEST_F(FrameworkTest, HostQueriesSendTheExactArgumentsAndReadTheAnswer) {
    using Query = std::int32_t (*)(AudioEffect&);
    const struct {
        const char* name;
        Query query;
        std::int32_t opcode, index;
        std::intptr_t value;
        std::intptr_t hostAnswer;
        std::int32_t result;
    } rows[] = {
        {"version 2", [](AudioEffect& e) { return e.getMasterVersion(); }, 1, 0, 0, 2, 2},
        {"version 0 reads as 1", [](AudioEffect& e) { return e.getMasterVersion(); }, 1, 0, 0, 0,
         1},
        {"current id", [](AudioEffect& e) { return e.getCurrentUniqueId(); }, 2, 0, 0, 0x41424344,
         0x41424344},
        {"current id 0", [](AudioEffect& e) { return e.getCurrentUniqueId(); }, 2, 0, 0, 0, 0},
        {"idle",
         [](AudioEffect& e) {
             e.masterIdle();
             return std::int32_t{0};
         },
         3, 0, 0, 99, 0},
        {"input connected", [](AudioEffect& e) { return e.isInputConnected(0); }, 4, 0, 0, 0, 1},
        {"input not connected", [](AudioEffect& e) { return e.isInputConnected(3); }, 4, 3, 0, 1,
         0},
        {"output connected", [](AudioEffect& e) { return e.isOutputConnected(1); }, 4, 1, 1, 0, 1},
        {"output not connected", [](AudioEffect& e) { return e.isOutputConnected(1); }, 4, 1, 1, -5,
         0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Reset for each row, so that each row's single expected call is the only one in the log.
        RecordingHost::reset();
        // Only this row's opcode gets an answer. The host answers 0 to any opcode without a stored
        // answer.
        RecordingHost::answers()[row.opcode] = row.hostAnswer;
        MinimalEffect effect(&RecordingHost::callback, 1, 1);
        EXPECT_EQ(row.query(effect), row.result);
        ASSERT_EQ(RecordingHost::calls().size(), 1u);
        const ostrel::test::RecordedCall& call = RecordingHost::calls()[0];
        EXPECT_EQ(call.effect, effect.getAeffect());
        EXPECT_EQ(call.opcode, row.opcode);
        EXPECT_EQ(call.index, row.index);
        EXPECT_EQ(call.value, row.value);
        EXPECT_EQ(call.ptr, nullptr);
        EXPECT_EQ(call.opt, 0.0f);
    }
}

// setParameterAutomated first stores the value through setParameter and then tells the host.
// Without a host, only the first step takes place.
TEST_F(FrameworkTest, AutomationSetsTheParameterBeforeTellingTheHost) {
    std::vector<std::string> log;
    {
        RecordingEffect effect(log);  // no host callback
        effect.setParameterAutomated(0, 0.25f);
        EXPECT_EQ(log, std::vector<std::string>{"setParameter(0,0.250000)"});
    }

    // With a host: the host's record of the call shows the effect had
    // already stored the value when the host heard of it.
    struct Host {
        // The callback has a plain function signature and can capture nothing. It reaches the
        // effect's log through this function-local static pointer instead.
        static std::vector<std::string>*& effectLog() {
            static std::vector<std::string>* p = nullptr;
            return p;
        }
        static std::intptr_t AEFFECT_CALL callback(AEffect* e, std::int32_t opcode,
                                                   std::int32_t index, std::intptr_t value,
                                                   void* ptr, float opt) {
            // Logs how many effect calls came before it. Seeing "1" shows that setParameter had
            // already run by the time the host was told.
            effectLog()->push_back("host sees " + std::to_string(effectLog()->size()) +
                                   " earlier calls");
            return RecordingHost::callback(e, opcode, index, value, ptr, opt);
        }
    };
    log.clear();
    Host::effectLog() = &log;
    RecordingEffect effect(log, &Host::callback);
    effect.setParameterAutomated(0, 0.25f);
    EXPECT_EQ(log,
              (std::vector<std::string>{"setParameter(0,0.250000)", "host sees 1 earlier calls"}));
    ASSERT_EQ(RecordingHost::calls().size(), 1u);
    const ostrel::test::RecordedCall& call = RecordingHost::calls()[0];
    EXPECT_EQ(call.effect, effect.getAeffect());
    // The automation call puts the parameter index in index and the new value in opt. Both value
    // and ptr are zero.
    EXPECT_EQ(call.opcode, audioMasterAutomate);
    EXPECT_EQ(call.index, 0);
    EXPECT_EQ(call.value, 0);
    EXPECT_EQ(call.ptr, nullptr);
    EXPECT_EQ(call.opt, 0.25f);
}

// ---- editor requests -------------------------------------------------------

TEST_F(FrameworkTest, EditorRequestsWithoutAnEditorTouchNothing) {
    // No editor is attached, so each editor request answers 0 and writes nothing through ptr.
    MinimalEffect effect(nullptr, 1, 1);
    AEffect* record = effect.getAeffect();
    ERect sentinel{};
    ERect* rect = &sentinel;
    EXPECT_EQ(record->dispatcher(record, effEditGetRect, 0, 0, &rect, 0.0f), 0);
    EXPECT_EQ(rect, &sentinel) << "the host's rectangle pointer is left as it was";
    int window = 0;
    for (std::int32_t opcode : {effEditOpen, effEditClose, effEditIdle}) {
        EXPECT_EQ(record->dispatcher(record, opcode, 0, 0, &window, 0.0f), 0);
    }
}

// The dispatcher passes ptr to the editor unchanged. It returns the editor's answer for getRect
// and open, and 0 for idle and close.
TEST_F(FrameworkTest, EditorRequestsReachAnAttachedEditor) {
    std::vector<std::string> log;
    RecordingEffect effect(log);
    effect.attach(new RecordingEditor(log));
    AEffect* record = effect.getAeffect();
    ERect* rect = nullptr;
    int window = 0;
    EXPECT_EQ(record->dispatcher(record, effEditGetRect, 1, 2, &rect, 3.0f), 11);
    EXPECT_EQ(record->dispatcher(record, effEditOpen, 1, 2, &window, 3.0f), 12);
    EXPECT_EQ(record->dispatcher(record, effEditIdle, 1, 2, &window, 3.0f), 0);
    EXPECT_EQ(record->dispatcher(record, effEditClose, 1, 2, &window, 3.0f), 0);
    EXPECT_EQ(log,
              (std::vector<std::string>{"editor getRect(" + RecordingEffect::ptrText(&rect) + ")",
                                        "editor open(" + RecordingEffect::ptrText(&window) + ")",
                                        "editor idle", "editor close"}));
}

// ---- AEffEditor ------------------------------------------------------------

class CountingEditor : public AEffEditor {
public:
    int updates = 0;
    bool repostOnce = false;
    // Counts the calls. When repostOnce is set, it posts one more notice from inside update, the
    // way an editor that changes while drawing might.
    void update() override {
        ++updates;
        if (repostOnce) {
            repostOnce = false;
            postUpdate();
        }
    }
    // These expose the base's protected pending-update flag and stored window pointer.
    std::int32_t pending() const { return updateFlag; }
    void* window() const { return systemWindow; }
};

// Two notices posted before an idle are served by a single update. The flag is then clear, so the
// second idle calls nothing.
TEST(EditorTest, IdleRunsOneUpdatePerBatchOfNotices) {
    CountingEditor editor;
    editor.idle();
    EXPECT_EQ(editor.updates, 0) << "nothing pending, nothing called";

    editor.postUpdate();
    editor.postUpdate();
    editor.idle();
    editor.idle();
    EXPECT_EQ(editor.updates, 1);
    EXPECT_EQ(editor.pending(), 0);
}

// The notice posted inside update is still pending afterwards. This shows idle clears the flag
// before calling update, so a notice raised during the update is not lost; it is served by the
// next idle.
TEST(EditorTest, NoticePostedDuringUpdateIsServedAtTheNextIdle) {
    CountingEditor editor;
    editor.repostOnce = true;
    editor.postUpdate();
    editor.idle();
    EXPECT_EQ(editor.updates, 1);
    EXPECT_EQ(editor.pending(), 1);
    editor.idle();
    EXPECT_EQ(editor.updates, 2);
    editor.idle();
    EXPECT_EQ(editor.updates, 2);
}

// The base getRect writes null over the host's pointer and returns 0. Each open replaces the
// stored window, so only the most recent window is kept.
TEST(EditorTest, BaseReportsNoSizeAndKeepsTheLatestWindow) {
    CountingEditor editor;
    ERect sentinel{};
    ERect* rect = &sentinel;
    EXPECT_EQ(editor.getRect(&rect), 0);
    EXPECT_EQ(rect, nullptr);

    int first = 0, second = 0;
    EXPECT_EQ(editor.open(&first), 0);
    EXPECT_EQ(editor.window(), &first);
    EXPECT_EQ(editor.open(&second), 0);
    EXPECT_EQ(editor.window(), &second);
}

// Going out of scope destroys the effect, and with it the attached editor, which logs its
// destruction.
TEST(EditorTest, EffectDestroysItsEditor) {
    std::vector<std::string> log;
    {
        MinimalEffect effect(nullptr, 1, 1);
        effect.attach(new RecordingEditor(log));
    }
    EXPECT_EQ(log, std::vector<std::string>{"editor destroyed"});
}

}  // namespace

// The helpers an effect's code may use: texts cut to the interface's sizes,
// and the entry in one line.
namespace {

// The size counts the terminating zero, so at most size - 1 bytes of text are kept. A UTF-8
// sequence that would not fit whole is dropped entirely. The buffer is filled with 0x5A
// beforehand, so any write at or past the size would show.
TEST(Helpers, TextsAreCutToTheInterfacesSizes) {
    const struct {
        const char* from;
        std::size_t size;
        const char* kept;
    } rows[] = {
        {"gain", 9, "gain"},
        {"12345678", 9, "12345678"},
        {"123456789", 9, "12345678"},
        {"a long program name of forty characters", 24, "a long program name of "},
        {"1234567\xC3\xA4", 9, "1234567"},        // an ä that would not fit whole
        {"123456\xC3\xA4", 9, "123456\xC3\xA4"},  // one that does
        {"1234567\xB0x", 9, "1234567\xB0"},       // a one-byte character set, cut where it falls
        {"", 9, ""},
    };
    for (const auto& row : rows) {
        char buffer[64];
        std::memset(buffer, 0x5A, sizeof buffer);
        ostrel::copyText(buffer, row.from, row.size);
        EXPECT_STREQ(buffer, row.kept) << row.from;
        EXPECT_EQ(static_cast<unsigned char>(buffer[row.size]), 0x5A) << "nothing past the size";
    }
    char untouched = 'x';
    // A size of zero leaves no room even for the terminator, so not a byte is written.
    ostrel::copyText(&untouched, "text", 0);
    EXPECT_EQ(untouched, 'x');
    char name[kParameterTextSize + 4];
    // The parameter variant uses the interface's parameter text size and keeps eight characters of
    // "frequency".
    ostrel::copyParameterText(name, "frequency");
    EXPECT_STREQ(name, "frequenc");
}

// An effect whose memory cannot be had.
class Unmakeable : public MinimalEffect {
public:
    // The nothrow operator new of this class always returns null. createEffect<Unmakeable> answers
    // null when it gets no memory.
    explicit Unmakeable(audioMasterCallback host) : MinimalEffect(host, 1, 1) {}
    static void* operator new(std::size_t, const std::nothrow_t&) noexcept { return nullptr; }
};

// An ordinary effect that the entry can allocate and construct.
class Makeable : public MinimalEffect {
public:
    explicit Makeable(audioMasterCallback host) : MinimalEffect(host, 1, 1) {}
};

TEST(Helpers, TheEntryRefusesAHostOfVersionZeroAndAnswersNullWithoutMemory) {
    RecordingHost::reset();
    // Without a host callback, the entry answers null and never reaches the host.
    EXPECT_EQ(ostrel::createEffect<Makeable>(nullptr), nullptr);
    EXPECT_EQ(ostrel::createEffect<Makeable>(&RecordingHost::callback), nullptr)
        << "a host that answers 0 to the version query";
    // The version query is the only call made, and it is sent with a null effect because no
    // instance exists yet.
    ASSERT_EQ(RecordingHost::calls().size(), 1u);
    EXPECT_EQ(RecordingHost::calls()[0].opcode, audioMasterVersion);
    EXPECT_EQ(RecordingHost::calls()[0].effect, nullptr);
    RecordingHost::answers()[audioMasterVersion] = 1;
    EXPECT_EQ(ostrel::createEffect<Unmakeable>(&RecordingHost::callback), nullptr);
    AEffect* record = ostrel::createEffect<Makeable>(&RecordingHost::callback);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->magic, kEffectMagic);
    // Closing through the record deletes the instance the entry created, so the test leaves
    // nothing allocated behind.
    record->dispatcher(record, effClose, 0, 0, nullptr, 0.0f);
}

}  // namespace
