/// @file
/// The host-visible plug-in record, its entry types and the interface's
/// numbers. This header is all that a host and a plug-in share: the host
/// side of this project includes it too, so the layout is defined exactly
/// once.
#pragma once

#include <cstddef>
#include <cstdint>

// Every entry of the record, the host callback and the exported `main` use
// cdecl on 32-bit Windows whatever the compiler's default is. Elsewhere there
// is one C calling convention and the macro is empty.
#if defined(_WIN32) && !defined(_WIN64)
#define AEFFECT_CALL __cdecl
#else
#define AEFFECT_CALL
#endif

struct AEffect;

// Four-character code with the first character in the most significant byte.
constexpr std::int32_t fourCharCode(const char (&code)[5]) {
    return static_cast<std::int32_t>(
        (static_cast<std::uint32_t>(static_cast<unsigned char>(code[0])) << 24) |
        (static_cast<std::uint32_t>(static_cast<unsigned char>(code[1])) << 16) |
        (static_cast<std::uint32_t>(static_cast<unsigned char>(code[2])) << 8) |
        static_cast<std::uint32_t>(static_cast<unsigned char>(code[3])));
}

constexpr std::int32_t kEffectMagic = fourCharCode("VstP");

// The host callback: (record or null, opcode, index, value, ptr, opt).
// `value` and the answer are pointer-sized, which on 32-bit builds is a
// 32-bit signed integer.
using audioMasterCallback = std::intptr_t(AEFFECT_CALL*)(AEffect* effect, std::int32_t opcode,
                                                         std::int32_t index, std::intptr_t value,
                                                         void* ptr, float opt);

// The record's five entries; each takes the record's address first.
using AEffectDispatcherProc = std::intptr_t(AEFFECT_CALL*)(AEffect* effect, std::int32_t opcode,
                                                           std::int32_t index, std::intptr_t value,
                                                           void* ptr, float opt);
using AEffectProcessProc = void(AEFFECT_CALL*)(AEffect* effect, float** inputs, float** outputs,
                                               std::int32_t sampleFrames);
using AEffectSetParameterProc = void(AEFFECT_CALL*)(AEffect* effect, std::int32_t index,
                                                    float value);
using AEffectGetParameterProc = float(AEFFECT_CALL*)(AEffect* effect, std::int32_t index);

// The plug-in record. On 32-bit builds: 21 four-byte fields and a 60-byte
// tail, 144 bytes. On 64-bit builds the entries, `object`, `user`, `resvd1`
// and `resvd2` are pointer-sized, every other field keeps its 32-bit width,
// and natural alignment places the fields (192 bytes).
struct AEffect {
    std::int32_t magic;
    AEffectDispatcherProc dispatcher;
    AEffectProcessProc process;
    AEffectSetParameterProc setParameter;
    AEffectGetParameterProc getParameter;
    std::int32_t numPrograms;
    std::int32_t numParams;
    std::int32_t numInputs;
    std::int32_t numOutputs;
    std::int32_t flags;
    std::intptr_t resvd1;
    std::intptr_t resvd2;
    std::int32_t initialDelay;
    std::int32_t realQualities;
    std::int32_t offQualities;
    float ioRatio;
    void* object;
    void* user;
    std::int32_t uniqueID;
    std::int32_t version;
    AEffectProcessProc processReplacing;
    char future[60];
};

// Dispatcher request numbers.
enum : std::int32_t {
    effOpen = 0,
    effClose,
    effSetProgram,
    effGetProgram,
    effSetProgramName,
    effGetProgramName,
    effGetParamLabel,
    effGetParamDisplay,
    effGetParamName,
    effGetVu,
    effSetSampleRate,
    effSetBlockSize,
    effMainsChanged,
    effEditGetRect,
    effEditOpen,
    effEditClose,
    effEditDraw,
    effEditMouse,
    effEditKey,
    effEditIdle,
    effEditTop,
    effEditSleep,
    effIdentify,
    kNumEffectRequests  // one past the highest request number
};

// Host callback opcodes.
enum : std::int32_t {
    audioMasterAutomate = 0,
    audioMasterVersion,
    audioMasterCurrentId,
    audioMasterIdle,
    audioMasterPinConnected,
};

// Capability bits of the record's `flags`.
enum : std::int32_t {
    effFlagsHasEditor = 1,
    effFlagsHasClip = 2,
    effFlagsHasVu = 4,
    effFlagsCanMono = 8,
    effFlagsCanReplacing = 16,
};

// Answer of effIdentify.
constexpr std::int32_t kEffectIdentity = fourCharCode("NvEf");

// Text sizes, NUL included, of the host's buffers.
constexpr std::size_t kParameterTextSize = 9;  // names, labels, value texts
constexpr std::size_t kProgramNameSize = 24;

// The editor's rectangle, in pixels.
struct ERect {
    std::int16_t top;
    std::int16_t left;
    std::int16_t bottom;
    std::int16_t right;
};

#define AEFFECT_ASSERT_OFFSET(field, off32, off64)                                      \
    static_assert(offsetof(AEffect, field) == (sizeof(void*) == 4 ? (off32) : (off64)), \
                  "AEffect::" #field " is not where hosts look for it")

static_assert(sizeof(void*) == 4 || sizeof(void*) == 8, "only 32- and 64-bit builds exist");
static_assert(sizeof(float) == 4, "the record holds 32-bit floats");
static_assert(sizeof(AEffect) == (sizeof(void*) == 4 ? 144 : 192), "AEffect has the wrong size");
AEFFECT_ASSERT_OFFSET(magic, 0, 0);  // NOLINT(bugprone-branch-clone): first on every build
AEFFECT_ASSERT_OFFSET(dispatcher, 4, 8);
AEFFECT_ASSERT_OFFSET(process, 8, 16);
AEFFECT_ASSERT_OFFSET(setParameter, 12, 24);
AEFFECT_ASSERT_OFFSET(getParameter, 16, 32);
AEFFECT_ASSERT_OFFSET(numPrograms, 20, 40);
AEFFECT_ASSERT_OFFSET(numParams, 24, 44);
AEFFECT_ASSERT_OFFSET(numInputs, 28, 48);
AEFFECT_ASSERT_OFFSET(numOutputs, 32, 52);
AEFFECT_ASSERT_OFFSET(flags, 36, 56);
AEFFECT_ASSERT_OFFSET(resvd1, 40, 64);
AEFFECT_ASSERT_OFFSET(resvd2, 44, 72);
AEFFECT_ASSERT_OFFSET(initialDelay, 48, 80);
AEFFECT_ASSERT_OFFSET(realQualities, 52, 84);
AEFFECT_ASSERT_OFFSET(offQualities, 56, 88);
AEFFECT_ASSERT_OFFSET(ioRatio, 60, 92);
AEFFECT_ASSERT_OFFSET(object, 64, 96);
AEFFECT_ASSERT_OFFSET(user, 68, 104);
AEFFECT_ASSERT_OFFSET(uniqueID, 72, 112);
AEFFECT_ASSERT_OFFSET(version, 76, 116);
AEFFECT_ASSERT_OFFSET(processReplacing, 80, 120);
AEFFECT_ASSERT_OFFSET(future, 84, 128);
#undef AEFFECT_ASSERT_OFFSET
