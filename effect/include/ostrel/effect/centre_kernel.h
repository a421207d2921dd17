// The per-sample arithmetic of centre cancellation over one block:
//     out0[i] = out1[i] = float(((L[i] - R[i]) + (L[i] + L[i]) * level) * factor)
// computed in double from the float samples and rounded once. Every kernel
// gives exactly the bits of the scalar reference, NaNs aside (a NaN where
// the reference has one). Both input samples of a frame are read before
// its outputs are written, so the outputs may be the inputs themselves,
// straight or crossed; any alignment works.
#pragma once

#include <cstdint>

using CentreKernel = void (*)(const float* left, const float* right, float* out0, float* out1,
                              std::int32_t frames, float level, double factor);

// The plain reference.
void cancelCentreScalar(const float* left, const float* right, float* out0, float* out1,
                        std::int32_t frames, float level, double factor);

#if defined(__i386__) || defined(__x86_64__)
#define OSTREL_X86_KERNELS 1
// Four frames per step in 128-bit registers: the baseline of every x86 build.
void cancelCentreSse2(const float* left, const float* right, float* out0, float* out1,
                      std::int32_t frames, float level, double factor);
// The wider kernels are built for 32-bit x86 too: processors of the last
// decade run AVX2 in 32-bit mode, and eight vector registers are plenty for
// this loop.
// Four frames per step in 256-bit registers; needs AVX2 and FMA.
void cancelCentreAvx2(const float* left, const float* right, float* out0, float* out1,
                      std::int32_t frames, float level, double factor);
// Eight or sixteen frames per step in 512-bit registers; needs AVX-512 F
// and DQ.
void cancelCentreAvx512(const float* left, const float* right, float* out0, float* out1,
                        std::int32_t frames, float level, double factor);
#endif

// The kernels this build has, and whether this processor runs each.
struct CentreKernelChoice {
    const char* name;
    CentreKernel kernel;
    bool (*supported)();
};
// Widest first; the last is the scalar reference.
const CentreKernelChoice* centreKernels(int& count);

// The kernel for a block of `frames`: the plain loop for a few frames,
// where setting up vector registers costs more than it saves; otherwise,
// for each range of block sizes (powers of two from kShortBlock to 4096
// and up), the kernel this processor ran fastest when the library loaded.
constexpr std::int32_t kShortBlock = 8;
CentreKernel centreKernelFor(std::int32_t frames);
// Whether that choice runs `kernel` for some range of block sizes.
bool centreKernelChosen(CentreKernel kernel);
// Its name ("avx2", "scalar", ...), for benchmarks and tests; asked during
// the initialisation of static objects, it makes the measurement first.
const char* centreKernelNameFor(std::int32_t frames);
