// What the processor allows the kernels at best, measured rather than
// guessed from tables.
#pragma once

#include <cstdint>

// The AVX-512 kernel's arithmetic for `frames` (a multiple of 128) with
// `ones` as the right channel, all 1, without stores; answers a sum of the
// results, so none is left out.
float arithmeticLimitAvx512(const float* ones, std::int32_t frames);
