// The processing loop against the machine's limits: a plain stereo copy of
// the same bytes (two float channels in, two out), the length of a clock
// cycle, the AVX-512 kernel's arithmetic alone, the scalar reference and
// each kernel called directly, and processReplacing through the record as a
// host calls it, for ADelay and for the same effect running the plain
// scalar loop.
#include <benchmark/benchmark.h>

#include <cpuid.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "arithmetic_limit.h"
#include "ostrel/effect/adelay.h"
#include "ostrel/effect/centre_kernel.h"

namespace {

// Far beyond the caches: 16 M frames, or 4 M (64 MB in all) where a 32-bit
// address space may not find four buffers of 64 MB.
constexpr std::size_t kLargest = std::size_t{1} << (sizeof(void*) == 4 ? 22 : 24);

struct Buffers {
    std::vector<float> left, right, out0, out1;
    Buffers() : left(kLargest), right(kLargest), out0(kLargest), out1(kLargest) {
        std::mt19937 random(1);
        std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
        for (std::size_t i = 0; i < kLargest; ++i) {
            left[i] = sample(random);
            right[i] = sample(random);
        }
    }
};

Buffers& buffers() {
    static Buffers shared;
    return shared;
}

struct TestDelay : ADelay {
    TestDelay() : ADelay(nullptr) {}
};

void frames(benchmark::State& state, std::int64_t count) {
    state.SetItemsProcessed(state.iterations() * count);
    state.SetBytesProcessed(state.iterations() * count * 4 *
                            static_cast<std::int64_t>(sizeof(float)));
}

// The processor's name as it gives it; an emulator (qemu) gives its own.
std::string processorName() {
    unsigned words[12] = {};
    for (std::size_t i = 0; i < 3; ++i) {
        unsigned* four = words + 4 * i;
        if (__get_cpuid(0x80000002u + static_cast<unsigned>(i), &four[0], &four[1], &four[2],
                        &four[3]) == 0) {
            return "";
        }
    }
    char name[sizeof words + 1] = {};
    std::memcpy(name, words, sizeof words);
    return name;
}

// Under an emulator the code is translated as it runs: times say nothing
// about the code, and the run is good for correctness only.
bool emulated() { return processorName().rfind("QEMU", 0) == 0; }

// A chain of dependent integer additions runs one a cycle on every x86
// core, so its time per addition is the clock period: the figure that turns
// nanoseconds into cycles.
void ClockCycle(benchmark::State& state) {
    constexpr int kAdditions = 1000;
    for (auto _ : state) {
        std::uint32_t x = 0;
        for (int i = 0; i < kAdditions / 10; ++i) {
            asm volatile(
                "add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\t"
                "add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0"
                : "+r"(x));
        }
        benchmark::DoNotOptimize(x);
    }
    state.SetItemsProcessed(state.iterations() * kAdditions);
}

// The AVX-512 kernel's arithmetic alone, without stores: the least time
// per frame any kernel keeping to the reference's arithmetic could take
// here.
void ArithmeticLimit(benchmark::State& state) {
    int count = 0;
    const CentreKernelChoice* kernels = centreKernels(count);
    if (!kernels[0].supported()) {
        state.SkipWithError("no AVX-512 on this processor");
        return;
    }
    const auto n = static_cast<std::int32_t>(state.range(0));
    const std::vector<float> ones(static_cast<std::size_t>(n), 1.0f);
    for (auto _ : state) {
        benchmark::DoNotOptimize(arithmeticLimitAvx512(ones.data(), n));
    }
    frames(state, state.range(0));
}

void StereoCopy(benchmark::State& state) {
    Buffers& b = buffers();
    const auto n = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        std::memcpy(b.out0.data(), b.left.data(), n * sizeof(float));
        std::memcpy(b.out1.data(), b.right.data(), n * sizeof(float));
        benchmark::ClobberMemory();
    }
    frames(state, state.range(0));
}

void Kernel(benchmark::State& state, CentreKernel kernel, bool supported) {
    if (!supported) {
        state.SkipWithError("not supported by this processor");
        return;
    }
    Buffers& b = buffers();
    const auto n = static_cast<std::int32_t>(state.range(0));
    const float level = 0.5f;
    for (auto _ : state) {
        kernel(b.left.data(), b.right.data(), b.out0.data(), b.out1.data(), n, level,
               1.0 / (level + 1.0));
        benchmark::ClobberMemory();
    }
    frames(state, state.range(0));
}

// The plain scalar loop as a plug-in runs it: the same entry, the same
// level and factor, the reference kernel for every block.
class PlainDelay : public AudioEffect {
public:
    PlainDelay() : AudioEffect(nullptr, 1, 1) {}
    void setParameter(std::int32_t, float value) override { level.store(value); }
    void process(float** inputs, float** outputs, std::int32_t frames) override {
        processReplacing(inputs, outputs, frames);
    }
    void processReplacing(float** inputs, float** outputs, std::int32_t frames) override {
        const float g = level.load(std::memory_order_relaxed);
        const double sum = g + 1.0;
        if (frames > 0 && sum != 0.0) {
            cancelCentreScalar(inputs[0], inputs[1], outputs[0], outputs[1], frames, g, 1.0 / sum);
        }
    }

private:
    std::atomic<float> level{1.0f};
};

template <typename Effect>
void ProcessReplacing(benchmark::State& state) {
    Buffers& b = buffers();
    Effect effect;
    AEffect* record = effect.getAeffect();
    record->setParameter(record, 0, 0.5f);
    float* inputs[2] = {b.left.data(), b.right.data()};
    float* outputs[2] = {b.out0.data(), b.out1.data()};
    const auto n = static_cast<std::int32_t>(state.range(0));
    for (auto _ : state) {
        record->processReplacing(record, inputs, outputs, n);
        benchmark::ClobberMemory();
    }
    frames(state, state.range(0));
}

void sizes(benchmark::internal::Benchmark* b) {
    for (std::int64_t n = 1; n <= 8192; n *= 2) {
        b->Arg(n);
        if (n >= 4) {
            b->Arg(n - 1);  // a tail on every vector width
        }
    }
    b->Arg(static_cast<std::int64_t>(kLargest));
}

const bool registered = [] {
    const std::string processor = processorName();
    benchmark::AddCustomContext("processor", processor);
    benchmark::AddCustomContext("emulated", emulated() ? "yes" : "no");
    // The kernel processReplacing runs, as the library chose it when it loaded.
    std::string chosen;
    for (std::int32_t n = kShortBlock; n <= 8192; n *= 2) {
        chosen += (chosen.empty() ? "" : ", ") + std::to_string(n) + ": " + centreKernelNameFor(n);
    }
    benchmark::AddCustomContext("kernel from N frames", chosen);
    if (emulated()) {
        std::fprintf(stderr,
                     "ostrel_bench: running under an emulator (%s): the times below "
                     "measure the emulator, not the code; this run checks only that "
                     "every benchmark runs\n",
                     processor.c_str());
    }
    benchmark::RegisterBenchmark("ClockCycle", ClockCycle);
    benchmark::RegisterBenchmark("ArithmeticLimit", ArithmeticLimit)->Arg(512)->Arg(8192);
    benchmark::RegisterBenchmark("StereoCopy", StereoCopy)->Apply(sizes);
    int count = 0;
    const CentreKernelChoice* kernels = centreKernels(count);
    for (int i = 0; i < count; ++i) {
        benchmark::RegisterBenchmark((std::string("Kernel/") + kernels[i].name).c_str(), Kernel,
                                     kernels[i].kernel, kernels[i].supported())
            ->Apply(sizes);
    }
    benchmark::RegisterBenchmark("ProcessReplacing/ADelay", ProcessReplacing<TestDelay>)
        ->Apply(sizes);
    benchmark::RegisterBenchmark("ProcessReplacing/plain", ProcessReplacing<PlainDelay>)
        ->Apply(sizes);
    return true;
}();

}  // namespace

BENCHMARK_MAIN();
