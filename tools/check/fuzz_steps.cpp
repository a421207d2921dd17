/*
 * Gives each fuzzing step a one-line text form and reads it back, judges whether a sequence is one
 * a host could send, draws sequences from a seed and shrinks a failing one. `kForms` ties each
 * operation to its word and to the fields that follow it, and both `stepText` and `parseLine` are
 * driven by that table, so written steps read back unchanged. `generate` tracks the resumed state
 * and the last announced block as it draws, so its sequences pass `hostLike`. `shrink` tests every
 * candidate with `hostLike` before handing it to the caller's test, which therefore only ever
 * replays host-like sequences.
 */
#include "fuzz_steps.h"

#include <algorithm>
#include <cstdio>
#include <random>
#include <sstream>

namespace ostrel::fuzz {

namespace {

// Each step's word and what follows it.
struct OpForm {
    Op op;
    const char* word;
    bool number, value, sound;  // a number; then a value; then noise or silence
};
// Each of the seven operations appears once, so the word alone picks the form; `param` alone takes
// both a number and a value, and `process` alone takes a sound.
constexpr OpForm kForms[] = {
    {Op::rate, "rate", true, false, false},       {Op::block, "block", true, false, false},
    {Op::program, "program", true, false, false}, {Op::param, "param", true, true, false},
    {Op::resume, "resume", false, false, false},  {Op::suspend, "suspend", false, false, false},
    {Op::process, "process", true, false, true},
};

const OpForm& formOf(Op op) {
    for (const OpForm& form : kForms) {
        if (form.op == op) {
            return form;
        }
    }
    // Every operation is in the table, so this fallback is never reached for an `Op` value.
    return kForms[0];
}

// The first word picks the form, then the number, value and sound are read in that order: "param 2
// 0.25" gives parameter 2 and value 0.25, and "process 64 silence" gives 64 frames of silence. A
// word left over after a whole step is an error.
bool parseLine(const std::string& line, Step& step, std::string& why) {
    std::istringstream in(line);
    std::string word;
    in >> word;
    const OpForm* form = nullptr;
    for (const OpForm& f : kForms) {
        form = word == f.word ? &f : form;
    }
    if (form == nullptr) {
        why = "\"" + word + "\" is no step";
        return false;
    }
    // Building a fresh `Step` resets the number, value and silence, so any field the form does not
    // read stays at its default.
    step = Step{form->op};
    std::string sound;
    if ((form->number && !(in >> step.number)) || (form->value && !(in >> step.value)) ||
        (form->sound && !(in >> sound))) {
        why = std::string(form->word) + " lacks a number, value or sound";
        return false;
    }
    if (form->sound && sound != "noise" && sound != "silence") {
        why = "\"" + sound + "\" is neither noise nor silence";
        return false;
    }
    // For forms without a sound, `sound` is still empty, so silence stays false.
    step.silence = sound == "silence";
    std::string rest;
    if (in >> rest) {
        why = "\"" + rest + "\" follows a whole step";
        return false;
    }
    return true;
}

// The steps a host may send now, in the state `resumed`.
std::vector<Op> possible(bool resumed, std::int32_t programs, std::int32_t params) {
    std::vector<Op> ops;
    // Repeats weight the draw: while resumed and with neither programs nor parameters, four of the
    // five choices process; while suspended, resume is two of the four.
    if (resumed) {
        ops = {Op::process, Op::process, Op::process, Op::process, Op::suspend};
    } else {
        ops = {Op::resume, Op::resume, Op::rate, Op::block};
    }
    // Program and parameter steps are possible in either state, and only when there is something
    // to choose from, because `generate` draws their index with `below(count)`.
    if (programs > 0) {
        ops.push_back(Op::program);
    }
    if (params > 0) {
        ops.push_back(Op::param);
    }
    return ops;
}

}  // namespace

std::string stepText(const Step& step) {
    const OpForm& form = formOf(step.op);
    std::string text = form.word;
    if (form.number) {
        text += " " + std::to_string(step.number);
    }
    if (form.value) {
        char value[32];
        // Nine significant digits are enough for any float to read back as the same value, so a
        // replayed value equals the one that was drawn.
        std::snprintf(value, sizeof value, " %.9g", static_cast<double>(step.value));
        text += value;
    }
    if (form.sound) {
        text += step.silence ? " silence" : " noise";
    }
    return text;
}

std::string stepsText(const Steps& steps) {
    std::string text;
    for (const Step& step : steps) {
        text += stepText(step) + "\n";
    }
    return text;
}

bool parseSteps(const std::string& text, Steps& steps, std::string& error) {
    steps.clear();
    std::istringstream lines(text);
    std::string line;
    // `number` counts every line, blank and comment-only lines included, so an error's line number
    // matches the file.
    for (int number = 1; std::getline(lines, line); ++number) {
        // Anything from `#` on is dropped, and a line left with only spaces, tabs or a carriage
        // return is skipped.
        line = line.substr(0, line.find('#'));
        if (line.find_first_not_of(" \t\r") == std::string::npos) {
            continue;
        }
        // The operation given here is only a placeholder, since `parseLine` replaces the whole
        // step.
        Step step{Op::resume};
        std::string why;
        if (!parseLine(line, step, why)) {
            error = "line " + std::to_string(number) + ": " + why;
            return false;
        }
        steps.push_back(step);
    }
    return true;
}

bool hostLike(const Steps& steps, std::int32_t programs, std::int32_t params) {
    bool resumed = false;
    // Processing is judged against the last announced block size, which starts at 512 as hosts
    // leave it.
    std::int32_t block = kStartBlock;
    for (const Step& step : steps) {
        bool fits = true;
        switch (step.op) {
        // The rate must lie between 1000 and 768000 Hz and may change only while suspended.
        case Op::rate: fits = !resumed && step.number >= 1000 && step.number <= 768000; break;
        case Op::block:
            fits = !resumed && step.number >= 1 && step.number <= kLongestBlock;
            block = step.number;
            break;
        case Op::program:
            // A negative count means the count is unknown, so only the lower bound is checked.
            fits = step.number >= 0 && (programs < 0 || step.number < programs);
            break;
        case Op::param:
            fits = step.number >= 0 && (params < 0 || step.number < params) && step.value >= 0.0f &&
                   step.value <= 1.0f;
            break;
        case Op::resume:
            fits = !resumed;
            resumed = true;
            break;
        case Op::suspend:
            fits = resumed;
            resumed = false;
            break;
        // A block must be 1 frame or longer and no longer than the size last announced, so after
        // "block 64", "process 65 noise" is not host-like.
        case Op::process: fits = resumed && step.number >= 1 && step.number <= block; break;
        }
        if (!fits) {
            return false;
        }
    }
    return true;
}

Steps generate(std::uint32_t seed, int index, std::int32_t programs, std::int32_t params) {
    // Seed and index together feed the generator, so a given seed and index always give the same
    // sequence, and different indexes of one seed differ.
    std::seed_seq seeds{seed, static_cast<std::uint32_t>(index), 0x5eedu};
    std::mt19937 random(seeds);
    // Draws from 0 to n - 1; n is the size of a table or a count already known to be above 0.
    const auto below = [&](std::int32_t n) {
        return std::uniform_int_distribution<std::int32_t>(0, n - 1)(random);
    };
    const std::int32_t rates[] = {22050, 44100, 48000, 96000, 192000};
    const std::int32_t blocks[] = {1, 32, 64, 256, 512, 1024, 4096, kLongestBlock};
    Steps steps;
    bool resumed = false;
    std::int32_t block = kStartBlock;
    // From 8 plus 0 to 40 steps, so 8 to 48 steps.
    const int length = 8 + below(41);
    while (static_cast<int>(steps.size()) < length) {
        const std::vector<Op> ops = possible(resumed, programs, params);
        Step step{ops[static_cast<std::size_t>(below(static_cast<std::int32_t>(ops.size())))]};
        switch (step.op) {
        case Op::rate: step.number = rates[below(5)]; break;
        case Op::block: step.number = block = blocks[below(8)]; break;
        case Op::program: step.number = below(programs); break;
        case Op::param:
            step.number = below(params);
            // One parameter value in three is exactly 0 or 1; the rest are uniform between 0 and
            // 1.
            step.value = below(3) == 0 ? static_cast<float>(below(2))
                                       : std::uniform_real_distribution<float>(0.0f, 1.0f)(random);
            break;
        case Op::resume: resumed = true; break;
        case Op::suspend: resumed = false; break;
        case Op::process:
            // Mostly short blocks: a whole long one now and then.
            step.number = below(4) == 0 ? block : 1 + below(std::min(block, kStartBlock));
            // Silence is chosen when the draw is 0 or 1 out of five, so two blocks in five are
            // silent.
            step.silence = below(5) < 2;
            break;
        }
        steps.push_back(step);
    }
    return steps;
}

namespace {

// Plainer values for a step, plainest first.
std::vector<Step> plainer(const Step& step) {
    std::vector<Step> tries;
    const auto with = [&](std::int32_t number, float value, bool silence) {
        Step plain = step;
        plain.number = number, plain.value = value, plain.silence = silence;
        if (plain.number != step.number || plain.value != step.value ||
            plain.silence != step.silence) {
            tries.push_back(plain);
        }
    };
    switch (step.op) {
    case Op::rate: with(kStartRate, 0.0f, false); break;
    case Op::block: with(kStartBlock, 0.0f, false); break;
    case Op::program: with(0, 0.0f, false); break;
    case Op::param:
        for (float value : {0.0f, 1.0f, 0.5f}) {
            with(step.number, value, false);
        }
        break;
    case Op::process:
        with(step.number, 0.0f, true);
        for (std::int32_t frames : {1, 64, kStartBlock, step.number / 2}) {
            if (frames >= 1 && frames < step.number) {
                with(frames, 0.0f, step.silence);
            }
        }
        break;
    default: break;
    }
    return tries;
}

}  // namespace

Steps shrink(const Steps& failing, const std::function<bool(const Steps&)>& fails) {
    const auto holds = [&](const Steps& candidate) {
        return hostLike(candidate) && fails(candidate);
    };
    Steps current = failing;
    // Delta debugging: leave out one of n chunks; n grows when none can go.
    std::size_t n = 2;
    while (!current.empty()) {
        const std::size_t chunk = (current.size() + n - 1) / n;
        bool reduced = false;
        for (std::size_t start = 0; start < current.size() && !reduced; start += chunk) {
            Steps candidate(current.begin(), current.begin() + static_cast<std::ptrdiff_t>(start));
            candidate.insert(candidate.end(),
                             current.begin() + static_cast<std::ptrdiff_t>(
                                                   std::min(start + chunk, current.size())),
                             current.end());
            if (holds(candidate)) {
                current = candidate;
                // After a chunk goes, the next pass uses larger chunks again, with n falling by
                // one but never below 2.
                n = std::max<std::size_t>(n - 1, 2);
                reduced = true;
            }
        }
        if (!reduced) {
            // When n has reached the length, each chunk is a single step and none could go, so
            // this phase ends.
            if (n >= current.size()) {
                break;
            }
            n = std::min(n * 2, current.size());
        }
    }
    // Pairs that go only together (resume and suspend), then single steps.
    for (bool reduced = true; reduced;) {
        reduced = false;
        // After width 1, the decrement leaves 0, which ends the loop.
        for (std::size_t width = 2; width >= 1 && !reduced; --width) {
            for (std::size_t start = 0; start + width <= current.size() && !reduced; ++start) {
                Steps candidate = current;
                candidate.erase(candidate.begin() + static_cast<std::ptrdiff_t>(start),
                                candidate.begin() + static_cast<std::ptrdiff_t>(start + width));
                if (holds(candidate)) {
                    current = candidate;
                    reduced = true;
                }
            }
        }
    }
    // Then the values, step by step, while a plainer one keeps the fault.
    for (std::size_t i = 0; i < current.size(); ++i) {
        for (const Step& plain : plainer(current[i])) {
            Steps candidate = current;
            candidate[i] = plain;
            if (holds(candidate)) {
                current = candidate;
                break;
            }
        }
    }
    return current;
}

}  // namespace ostrel::fuzz
