// The fuzzer's host steps: what a host sends an open instance, one step a
// line in a replay file, sequences of them drawn from a seed, and the
// shrinking of a failing sequence to a minimal one.
//
// An instance starts as hosts leave it after opening: 48000 Hz, blocks of
// 512 frames, suspended. A sequence is host-like when the sample rate and
// block size change only while suspended, processing happens only while
// resumed, and no block is longer than the size last announced.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ostrel::fuzz {

enum class Op { rate, block, program, param, resume, suspend, process };

struct Step {
    Op op;
    std::int32_t number = 0;  // Hz, frames, a program or a parameter
    float value = 0.0f;       // a parameter's value, 0 to 1
    bool silence = false;     // a processing block of silence, not noise
};
using Steps = std::vector<Step>;

constexpr std::int32_t kStartRate = 48000;
constexpr std::int32_t kStartBlock = 512;
constexpr std::int32_t kLongestBlock = 8192;

// What went wrong in a sequence, as one kind: shrinking keeps the kind.
enum class Fault : std::int32_t {
    none,
    crash,      // the process crashed
    hang,       // a call went unanswered
    ended,      // the plug-in ended its process
    memory,     // wrote outside its buffers, or changed its input
    record,     // its record changed while processing
    nonFinite,  // NaN or infinite output
    subnormal,  // subnormal output while its input is silent
    heap,       // heap use while processing
    instances,  // output not that of a fresh instance alone
    replacing,  // processReplacing's output depends on what the outputs held
    leak,       // blocks still held after the instance closed
};

// What the fuzzer's process and the checker share, after the verdict.
struct SequenceBox {
    std::atomic<std::int32_t> fault;     // the Fault the process found
    std::atomic<std::int32_t> step;      // the step under way, from 0
    std::atomic<std::int32_t> run;       // the run of the sequence under way, from 1
    std::atomic<std::int32_t> sequence;  // the sequence under way, from 0
    std::atomic<std::int32_t> compare;   // in: whether output is judged against other runs'
    std::atomic<std::int32_t> reserved;
    char steps[8192];  // in: steps to replay, or empty to fuzz; out: the sequence under way
};

// "process 512 noise", "param 2 0.25", ...
std::string stepText(const Step& step);
// One step a line.
std::string stepsText(const Steps& steps);
// Reads steps, one a line; empty lines and lines from # on are left out.
// False with `error` ("line 3: ...") for anything else that is no step.
bool parseSteps(const std::string& text, Steps& steps, std::string& error);

// Whether a host could send these steps in this order; with counts of
// programs and parameters (not negative), also whether every number fits.
bool hostLike(const Steps& steps, std::int32_t programs = -1, std::int32_t params = -1);

// Sequence `index` of `seed`: host-like, 8 to 48 steps.
Steps generate(std::uint32_t seed, int index, std::int32_t programs, std::int32_t params);

// A shorter sequence with the same fault: chunks, then pairs and single
// steps left out while `fails` still holds for what is left (and it is
// host-like), then each value made plainer. `fails` is asked of host-like sequences only.
Steps shrink(const Steps& failing, const std::function<bool(const Steps&)>& fails);

}  // namespace ostrel::fuzz
