// The effect's record entry with the AVX-512 kernel inside. This file is
// built for the baseline instruction set; only the entry and the kernel's
// inline functions are built for AVX-512, so nothing shared with other
// files (the framework's inline functions, the runtime's) is. The entry's
// checks are built for AVX-512 too, so it is installed only where the
// library runs that kernel, which is only where the processor has it.
#include "centre_kernel_avx512.h"
#include "ostrel/effect/adelay.h"

OSTREL_AVX512 void AEFFECT_CALL ADelay::processEntryAvx512(AEffect* e, float** inputs,
                                                           float** outputs,
                                                           std::int32_t sampleFrames) noexcept {
    ADelay& self = of(e);
    const float level = self.fCommon.load(std::memory_order_relaxed);
    const Prepared& p = self.prepared;
    // entryFrames is the length prepared for, if this kernel runs it and it
    // is too short to stream, and 0 otherwise (a block of no frames then
    // comes here, and the loops write nothing).
    if (__builtin_expect(p.isFor(level) && sampleFrames == p.entryFrames, 1)) {
        const centre::Avx512Constants k = centre::constantsFor(level, p.factor);
        centre::avx512Unstreamed(k, inputs[0], inputs[1], outputs[0], outputs[1], sampleFrames);
        return;
    }
    self.cancelCentre(inputs, outputs, sampleFrames, level);
}
