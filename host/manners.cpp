/*
 * Names plug-in requests and host steps in texts, drives an instance through its start and stop
 * requests in a fixed order, and checks a plug-in's record for counts, flags and entries a host
 * cannot use. Start and stop tell an optional step watch each step before the call and stepIdle
 * after, so the watch holds the step in progress while plug-in code runs. The record checks answer
 * texts, one per problem, and never call the plug-in.
 */
#include "ostrel/host/manners.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "ostrel/host/binary_format.h"
#include "ostrel/host/events.h"
#include "ostrel/host/plugin.h"

namespace ostrel {

namespace {

// Indexed by opcode: entry n is the name of request n, so the order must follow the opcode
// numbering.
const char* const kRequestNames[kNumEffectRequests] = {
    "effOpen",           "effClose",          "effSetProgram",    "effGetProgram",
    "effSetProgramName", "effGetProgramName", "effGetParamLabel", "effGetParamDisplay",
    "effGetParamName",   "effGetVu",          "effSetSampleRate", "effSetBlockSize",
    "effMainsChanged",   "effEditGetRect",    "effEditOpen",      "effEditClose",
    "effEditDraw",       "effEditMouse",      "effEditKey",       "effEditIdle",
    "effEditTop",        "effEditSleep",      "effIdentify",
};

// An empty watch is allowed; the step is then dropped.
void tell(const StepWatch& watch, std::int32_t step) {
    if (watch) {
        watch(step);
    }
}

}  // namespace

// Opcodes 0 to kNumEffectRequests-1 come from the table and a few later ones from the list below.
// Any other opcode, negative included, becomes a text like "request 99".
std::string requestName(std::int32_t opcode) {
    if (opcode >= 0 && opcode < kNumEffectRequests) {
        return kRequestNames[opcode];
    }
    // The later revision's requests that hosts of this project send.
    static const struct {
        std::int32_t opcode;
        const char* name;
    } later[] = {{effGetChunk, "effGetChunk"},           {effSetChunk, "effSetChunk"},
                 {effProcessEvents, "effProcessEvents"}, {effCanDo, "effCanDo"},
                 {effGetTailSize, "effGetTailSize"},     {effGetVstVersion, "effGetVstVersion"}};
    for (const auto& request : later) {
        if (request.opcode == opcode) {
            return request.name;
        }
    }
    return "request " + std::to_string(opcode);
}

// Adds the number to a known name, as in "effOpen (0)". An unknown name already carries its number
// and is answered as it is.
std::string requestText(std::int32_t opcode) {
    const std::string name = requestName(opcode);
    return name.rfind("request ", 0) == 0 ? name : name + " (" + std::to_string(opcode) + ")";
}

// Suspend and resume share one opcode and differ only by value. With value 0 the step becomes
// stepSuspend; any other value keeps the opcode, which stepText reads as resuming.
std::int32_t requestStep(std::int32_t opcode, std::intptr_t value) {
    return opcode == effMainsChanged && value == 0 ? stepSuspend : opcode;
}

std::string stepText(std::int32_t step) {
    switch (step) {
    case stepSuspend: return "in " + requestText(effMainsChanged) + ", suspending";
    case stepLoading: return "while its library was loaded";
    case stepEntry: return "in its entry, creating the instance";
    case stepProcessing: return "in processing";
    case stepUnloading: return "while its library was unloaded";
    case stepSetParameter: return "in setParameter";
    case stepGetParameter: return "in getParameter";
    default:
        // Named steps are matched above, so any other negative step is no request.
        if (step < 0) {
            return "between requests";
        }
        return "in " + requestText(step) + (step == effMainsChanged ? ", resuming" : "");
    }
}

// Asks the revision before the open request, then sets the rate and block size. Each step is told
// before its call, so a plug-in that never returns leaves that step in the watch.
std::intptr_t startInstance(Plugin& plugin, float rate, std::int32_t block,
                            const StepWatch& watch) {
    tell(watch, effGetVstVersion);
    const std::intptr_t revision = plugin.revision();
    tell(watch, effOpen);
    plugin.open();
    tell(watch, effSetSampleRate);
    plugin.setSampleRate(rate);
    tell(watch, effSetBlockSize);
    plugin.setBlockSize(block);
    tell(watch, stepIdle);
    return revision;
}

void stopInstance(Plugin& plugin, bool resumed, const StepWatch& watch) {
    // An instance already closed has no record, so a second stop does nothing.
    if (plugin.record() == nullptr) {
        return;
    }
    if (resumed) {
        tell(watch, stepSuspend);
        plugin.suspend();
    }
    tell(watch, effClose);
    plugin.close();
    tell(watch, stepIdle);
}

// Answers an empty text when every count lies between 0 and its limit. Otherwise it joins one
// clause per bad field with "; ", as in "numInputs -1 is negative".
std::string absurdCounts(const AEffect& r) {
    std::string text;
    auto field = [&](const char* name, std::int32_t value, std::int32_t most) {
        if (value >= 0 && value <= most) {
            return;
        }
        text +=
            (text.empty() ? "" : "; ") + std::string(name) + " " + std::to_string(value) +
            (value < 0 ? " is negative" : " is absurd (more than " + std::to_string(most) + ")");
    };
    field("numPrograms", r.numPrograms, kMostParams);
    field("numParams", r.numParams, kMostParams);
    field("numInputs", r.numInputs, kMostChannels);
    field("numOutputs", r.numOutputs, kMostChannels);
    return text;
}

// The flag alone is not enough: the replacing entry must also be set.
bool offersReplacing(const AEffect& r) {
    return (r.flags & effFlagsCanReplacing) != 0 && r.processReplacing != nullptr;
}

const char* entryName(Entry entry) {
    return entry == Entry::replacing ? "processReplacing" : "process";
}

// A caller asking for accumulating always gets process when it is set. The first error text arises
// only then, because an offered replacing entry is otherwise taken first.
bool chooseEntry(const AEffect& r, bool accumulating, Entry& entry, std::string& error) {
    if (offersReplacing(r) && !accumulating) {
        entry = Entry::replacing;
        return true;
    }
    if (r.process != nullptr) {
        entry = Entry::accumulating;
        return true;
    }
    error = offersReplacing(r) ? "the record's process entry is null"
                               : "no processing entry: process is null and processReplacing "
                                 "is not offered";
    return false;
}

// Passes accumulating as false, so the entry check fails only when neither entry is usable. With
// `legacy` the record must also meet 1.x: flags beyond the five 1.x bits are reported in hex,
// process must be set even where replacing is offered, ioRatio must be positive and finite, and
// the reserved tail must be zero.
std::vector<std::string> recordProblems(const AEffect& r, bool legacy) {
    std::vector<std::string> problems;
    const std::string absurd = absurdCounts(r);
    if (!absurd.empty()) {
        problems.push_back(absurd);
    }
    if (r.setParameter == nullptr || r.getParameter == nullptr) {
        problems.push_back("the setParameter or getParameter entry is null");
    }
    Entry entry;
    std::string noEntry;
    if (!chooseEntry(r, false, entry, noEntry)) {
        problems.push_back(noEntry);
    }
    if (legacy) {
        constexpr std::int32_t defined = effFlagsHasEditor | effFlagsHasClip | effFlagsHasVu |
                                         effFlagsCanMono | effFlagsCanReplacing;
        if ((r.flags & ~defined) != 0) {
            problems.push_back("flag bits beyond 1.x: " +
                               hexText(static_cast<std::uint32_t>(r.flags & ~defined)));
        }
        if (r.process == nullptr && offersReplacing(r)) {
            problems.push_back("the process entry is null");
        }
        // isfinite also rejects NaN, which the <= test alone would let through.
        if (!std::isfinite(r.ioRatio) || r.ioRatio <= 0.0f) {
            char ratio[48];
            std::snprintf(ratio, sizeof ratio, "ioRatio is %g", static_cast<double>(r.ioRatio));
            problems.push_back(ratio);
        }
        // A 1.x record is the whole record, reserved tail included.
        if (std::any_of(std::begin(r.future), std::end(r.future), [](char b) { return b != 0; })) {
            problems.push_back("the reserved tail is not zero");
        }
    }
    return problems;
}

// Each known bit adds its name and is cleared, so bits left after the list are unknown and are
// added once as one hex text. Zero flags answer an empty list.
std::vector<std::string> flagNames(std::int32_t flags) {
    const struct {
        std::int32_t bit;
        const char* name;
    } names[] = {{effFlagsHasEditor, "hasEditor"},
                 {effFlagsHasClip, "hasClip"},
                 {effFlagsHasVu, "hasVu"},
                 {effFlagsCanMono, "canMono"},
                 {effFlagsCanReplacing, "canReplacing"},
                 {effFlagsProgramChunks, "programChunks"},
                 {effFlagsIsSynth, "isSynth"}};
    std::vector<std::string> found;
    for (const auto& n : names) {
        if ((flags & n.bit) != 0) {
            found.emplace_back(n.name);
            flags &= ~n.bit;
        }
    }
    if (flags != 0) {
        found.push_back(hexText(static_cast<std::uint32_t>(flags)));
    }
    return found;
}

}  // namespace ostrel
