// Which kernel runs: the fastest this processor has, chosen once when the
// library loads (never on the audio path).
#include "ostrel/effect/centre_kernel.h"

namespace {

bool always() { return true; }

#if defined(OSTREL_X86_KERNELS)
// The library may load before the runtime's own constructors have run.
bool hasAvx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}
bool hasAvx512() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq");
}
#endif

// Fastest first; constant, so usable however early anyone asks.
constexpr CentreKernelChoice kernels[] = {
#if defined(OSTREL_X86_KERNELS)
    {"avx512", cancelCentreAvx512, hasAvx512},
    {"avx2", cancelCentreAvx2, hasAvx2},
    {"sse2", cancelCentreSse2, always},
#endif
    {"scalar", cancelCentreScalar, always},
};
constexpr int kernelCount = static_cast<int>(sizeof kernels / sizeof kernels[0]);

CentreKernel choose() {
    for (const CentreKernelChoice& choice : kernels) {
        if (choice.supported()) {
            return choice.kernel;
        }
    }
    return cancelCentreScalar;
}

// Every kernel gives the same bits, so until the choice is made at load
// time the baseline serves.
CentreKernel chosen = kernels[kernelCount > 1 ? kernelCount - 2 : 0].kernel;
const bool choiceMade = (chosen = choose(), true);

}  // namespace

const CentreKernelChoice* centreKernels(int& count) {
    count = kernelCount;
    return kernels;
}

CentreKernel bestCentreKernel() { return chosen; }
