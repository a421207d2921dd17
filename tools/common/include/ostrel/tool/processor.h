// What this x86 processor runs beyond the build's baseline, asked once
// each: the tools' sample conversions and output scan pick their widest
// code by it.
#pragma once

#if defined(__i386__) || defined(__x86_64__)
namespace ostrel {

inline bool processorHasSsse3() {
    static const bool has = (__builtin_cpu_init(), __builtin_cpu_supports("ssse3"));
    return has;
}

inline bool processorHasAvx2() {
    static const bool has = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
    return has;
}

}  // namespace ostrel
#endif
