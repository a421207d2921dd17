// The centre-cancelling effect. Both outputs carry
//     ((L - R) + 2·g·L) / (1 + g)
// where g is the level of its one parameter, "common": at 0 whatever is
// common to both inputs vanishes, at 1 a centred signal passes unchanged.
// The level can be changed only while program 0 is current.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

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
    void process(float** inputs, float** outputs, std::int32_t sampleFrames) override;
    void processReplacing(float** inputs, float** outputs, std::int32_t sampleFrames) override;
    void setProgram(std::int32_t program) override;
    void setProgramName(char* name) override;
    void getProgramName(char* name) override;
    void getParameterLabel(std::int32_t index, char* label) override;
    void getParameterDisplay(std::int32_t index, char* text) override;
    void getParameterName(std::int32_t index, char* text) override;
    float getVu() override;
    void suspend() override;

private:
    void cancelCentre(float** inputs, float** outputs, std::int32_t sampleFrames);

    std::unique_ptr<ADelayProgram[]> programs;
    // The live level. Automation may write it while another thread
    // processes; relaxed atomic access is a plain 32-bit load and store on
    // every target and keeps that well-defined.
    std::atomic<float> fCommon{1.0f};
    static_assert(std::atomic<float>::is_always_lock_free, "the level must be lock-free");
    // The processing thread's own: the level its last block used and the
    // factor 1 / (1 + level) computed for it, so that a double division is
    // made only when the level changes.
    float processedLevel = 1.0f;
    double processedFactor = 0.5;
};
