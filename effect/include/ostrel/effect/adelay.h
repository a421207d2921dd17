// The centre-cancelling effect. Both outputs carry
//     ((L - R) + 2·g·L) / (1 + g)
// where g is the level of its one parameter, "common": at 0 whatever is
// common to both inputs vanishes, at 1 a centred signal passes unchanged.
// The level can be changed only while program 0 is current.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>

#include "ostrel/effect/centre_kernel.h"
#include "ostrel/framework/audioeffect.h"

// One stored program.
struct ADelayProgram {
    float fCommon = 1.0f;
    char name[kProgramNameSize] = "Default";
};

class ADelay : public AudioEffect {
public:
    explicit ADelay(audioMasterCallback audioMaster);
    ~ADelay() override;

    // False when the program table could not be allocated; such an instance
    // is never handed to a host.
    bool hasPrograms() const { return programs != nullptr; }

    void setParameter(std::int32_t index, float value) override;
    float getParameter(std::int32_t index) override;
    // Final: the record's two process entries go straight to the work these
    // do (processEntry or its AVX-512 form), without a virtual call, so an
    // override would never be called.
    void process(float** inputs, float** outputs, std::int32_t sampleFrames) final;
    void processReplacing(float** inputs, float** outputs, std::int32_t sampleFrames) final;
    void setProgram(std::int32_t program) override;
    void setProgramName(char* name) override;
    void getProgramName(char* name) override;
    void getParameterLabel(std::int32_t index, char* label) override;
    void getParameterDisplay(std::int32_t index, char* text) override;
    void getParameterName(std::int32_t index, char* text) override;
    float getVu() override;
    void suspend() override;

private:
    static void AEFFECT_CALL processEntry(AEffect* e, float** inputs, float** outputs,
                                          std::int32_t sampleFrames) noexcept;
#if defined(OSTREL_X86_KERNELS)
    // The same with the AVX-512 kernel inside, for the blocks it serves that
    // do not stream: the record's entries wherever the library runs that
    // kernel, so that such a block's call jumps no further. Other blocks go
    // the common way.
    static void AEFFECT_CALL processEntryAvx512(AEffect* e, float** inputs, float** outputs,
                                                std::int32_t sampleFrames) noexcept;
#endif
    static ADelay& of(AEffect* e) {
        return *static_cast<ADelay*>(static_cast<AudioEffect*>(e->object));
    }
    // The level is read once per call, by the caller: a change applies from
    // the next call on.
    void cancelCentre(float** inputs, float** outputs, std::int32_t sampleFrames, float level);
    void runPrepared(float** inputs, float** outputs, std::int32_t sampleFrames, float level);
    void prepareAndRun(float** inputs, float** outputs, std::int32_t sampleFrames, float level);

    std::unique_ptr<ADelayProgram[]> programs;
    // The live level. Automation may write it while another thread
    // processes; relaxed atomic access is a plain 32-bit load and store on
    // every target and keeps that well-defined.
    std::atomic<float> fCommon{1.0f};
    static_assert(std::atomic<float>::is_always_lock_free, "the level must be lock-free");
    // The processing thread's own: what its last block was prepared for (the
    // level's bits and the block's length), and the kernel and the factor
    // 1 / (1 + level) that serve them. A block like the last costs two
    // comparisons before the kernel; a double division and the choice of a
    // kernel are made only when the level or the length changes.
    struct Prepared {
        std::uint32_t levelBits = 0;
        std::int32_t frames = 0;  // never a block's (none returns first): the first is prepared
        CentreKernel kernel = cancelCentreScalar;
        double factor = 0.5;
        // The length whose blocks the AVX-512 entry runs itself, or 0.
        std::int32_t entryFrames = 0;

        bool isFor(float level) const {
            std::uint32_t bits;
            std::memcpy(&bits, &level, sizeof bits);
            return bits == levelBits;
        }
    } prepared;
};
