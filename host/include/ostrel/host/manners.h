// A host's manners, written once for every host-side program: how an
// instance is started and stopped, which records a host can drive, and
// which processing entry it calls. The bridge, the renderer and the checker
// all follow them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ostrel/framework/aeffect.h"
#include "ostrel/host/events.h"

namespace ostrel {

class Plugin;

// Asks a plug-in which revision of the interface it implements; hosts send
// it first. A 1.x plug-in answers 0 (it knows no request above 22).
constexpr std::int32_t effGetVstVersion = 58;
// Asks a plug-in of the later revision how long its output goes on after
// its input falls silent: 1 for not at all, frames above that, 0 for not
// known.
constexpr std::int32_t effGetTailSize = 52;
// A record flag of the later revision: the plug-in keeps its state in a
// block of bytes of its own (a chunk), beyond its parameters.
constexpr std::int32_t effFlagsProgramChunks = 32;
// A record flag of the later revision: the plug-in is an instrument, which
// sounds from the notes it is sent.
constexpr std::int32_t effFlagsIsSynth = 256;

// Whether a plug-in takes MIDI events, as a host decides before it sends
// any: an instrument (isSynth) does, and so does one of the later revision
// (`revision` 2 and up) that answers yes to effCanDo for either capability
// of events.h. `canDo` asks it one, and answers whether it said yes.
template <class CanDo>
bool takesEvents(std::int32_t flags, std::intptr_t revision, CanDo canDo) {
    if ((flags & effFlagsIsSynth) != 0) {
        return true;
    }
    return revision >= 2 && (canDo(kTakesMidiEvents) || canDo(kTakesEvents));
}

// The interface's name of a request ("effGetParamDisplay"), or "request N"
// for a number it does not name.
std::string requestName(std::int32_t opcode);
// "effGetParamDisplay (7)": a request as messages name it.
std::string requestText(std::int32_t opcode);

// Counts beyond these in a record are absurd: the host tools refuse or fail
// them, and no loop of theirs runs past them whatever the record claims.
constexpr std::int32_t kMostParams = 100000;  // parameters, and programs
constexpr std::int32_t kMostChannels = 1024;

// What happens to an instance, step by step, for whoever watches (to say
// where a plug-in failed). Non-negative steps are dispatcher requests.
enum Step : std::int32_t {
    stepLoading = -1,       // the library is loaded
    stepEntry = -2,         // the entry is called
    stepProcessing = -3,    // a processing entry runs
    stepUnloading = -4,     // the library is unloaded
    stepSetParameter = -5,  // the setParameter entry runs
    stepGetParameter = -6,  // the getParameter entry runs
    stepIdle = -7,          // nothing of the plug-in's runs
    stepSuspend = -8,       // effMainsChanged 0 (resume is effMainsChanged itself)
};
using StepWatch = std::function<void(std::int32_t step)>;
// Where a step is, as messages say it: "in effClose (1)", "in its entry,
// creating the instance", "while its library was unloaded".
std::string stepText(std::int32_t step);
// The step of a dispatcher request (effMainsChanged 0 is stepSuspend).
std::int32_t requestStep(std::int32_t opcode, std::intptr_t value);

// Starts an instance as hosts do: the revision request (58) first, then
// effOpen, the sample rate and the block size. Answers the revision.
std::intptr_t startInstance(Plugin& plugin, float rate, std::int32_t block,
                            const StepWatch& watch = nullptr);
// Stops it as hosts do: effMainsChanged 0 if it was resumed, then effClose.
void stopInstance(Plugin& plugin, bool resumed, const StepWatch& watch = nullptr);

// What is wrong with a record, one line each; none for a sane one. A 1.x
// record (revision 0) owes more than one of the later revision.
std::vector<std::string> recordProblems(const AEffect& record, bool legacy);
// Counts a loop can take: programs and parameters within kMostParams,
// channels within kMostChannels, none negative. Empty, or what is absurd.
std::string absurdCounts(const AEffect& record);

// The names of a record's flags, as the interface names them
// ("canReplacing", "isSynth"), and a number for bits it does not name.
std::vector<std::string> flagNames(std::int32_t flags);

// The processing entries.
enum class Entry { replacing, accumulating };
const char* entryName(Entry entry);
// Whether the record offers processReplacing: the flag and the entry.
bool offersReplacing(const AEffect& record);
// The entry a host calls: processReplacing where offered, unless
// `accumulating` asks for process. False, with `error` set, when the record
// offers neither (or not the one asked for).
bool chooseEntry(const AEffect& record, bool accumulating, Entry& entry, std::string& error);

}  // namespace ostrel
