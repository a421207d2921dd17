// Group 1, loading: the library, the entry's answer to hosts it must
// refuse or accept, the interface revision, and the record's sanity.
#include <algorithm>
#include <cmath>

#include "check_context.h"
#include "ostrel/check/check.h"
#include "ostrel/host/binary_format.h"

namespace ostrel {

namespace {

// The library itself is loaded before any check runs; this one reports it.
Verdict library(CheckContext& c) {
    // Reaching this check means the library already loaded in this process; the detail names its
    // binary format and the entry symbol found.
    return pass(binaryPlatform(c.options.plugin) + " plug-in, entry " + c.library.entryName() +
                " found");
}

Verdict refusesVersion0(CheckContext& c) {
    Host refusing;
    // A host answering 0 to the version query, which the entry is expected to refuse.
    refusing.version = 0;
    AEffect* effect = refusing.create(c.library.entry());
    if (effect != nullptr) {
        // Only a record that looks genuine, with the magic and a dispatcher, is closed through
        // Plugin; anything else is left alone rather than called.
        if (effect->magic == kEffectMagic && effect->dispatcher != nullptr) {
            Plugin(effect, refusing).close();
        }
        return fail(std::string(c.library.entryName()) +
                    " answered a record to a host that answered 0 to the version query");
    }
    return pass(std::string(c.library.entryName()) + " answered null");
}

Verdict creates(CheckContext& c) {
    const bool legacy = c.legacy();
    // Both host versions must yield a record; the first failure ends the check with that version
    // named.
    for (std::intptr_t version : {1, 2}) {
        Host accepting;
        accepting.version = version;
        std::string error;
        AEffect* effect = c.library.create(accepting, error);
        if (effect == nullptr) {
            return fail("host version " + std::to_string(version) + ": " + error);
        }
        Plugin plugin(effect, accepting);
        // In 1.x mode the record's object must also be set.
        if (legacy && effect->object == nullptr) {
            return fail("host version " + std::to_string(version) +
                        ": the record's object is null");
        }
    }
    return pass("a record with the magic \"" + fourCharText(kEffectMagic) +
                "\" for host versions 1 and 2");
}

Verdict revision(CheckContext& c) {
    const std::intptr_t answer = c.revision();
    // The answer to request 58: 0 means a 1.x plug-in. Either way the check passes, since it only
    // reports the revision.
    if (answer == 0) {
        return pass("interface 1.x (request 58 answers 0): every 1.x expectation holds");
    }
    return pass("interface revision " + std::to_string(answer) +
                " (request 58): later than 1.x, whose own expectations are not held");
}

Verdict record(CheckContext& c) {
    auto plugin = c.bareInstance();
    if (!plugin) {
        return c.failure();
    }
    const bool legacy = c.legacy();
    const AEffect& r = *plugin->record();
    std::vector<std::string> problems;
    // Every problem is gathered rather than stopping at the first, so one failure names them all.
    if (r.numPrograms < 0 || r.numParams < 0 || r.numInputs < 0 || r.numOutputs < 0) {
        problems.push_back("a negative count");
    }
    if (r.numPrograms > kMostParams || r.numParams > kMostParams) {
        problems.push_back(std::to_string(r.numPrograms) + " programs and " +
                           std::to_string(r.numParams) + " parameters: more than " +
                           std::to_string(kMostParams) + " is absurd");
    }
    if (r.numInputs > kMostChannels || r.numOutputs > kMostChannels) {
        problems.push_back(std::to_string(r.numInputs) + " inputs and " +
                           std::to_string(r.numOutputs) + " outputs: more than " +
                           std::to_string(kMostChannels) + " is absurd");
    }
    if (r.setParameter == nullptr || r.getParameter == nullptr) {
        problems.push_back("the setParameter or getParameter entry is null");
    }
    // Outside 1.x mode a null process is allowed when processReplacing is offered instead.
    if (r.process == nullptr && !plugin->canReplace()) {
        problems.push_back("no processing entry: process is null and processReplacing unoffered");
    }
    if (legacy) {
        // The five flags 1.x defines; any other set bit is reported in hex.
        constexpr std::int32_t defined = effFlagsHasEditor | effFlagsHasClip | effFlagsHasVu |
                                         effFlagsCanMono | effFlagsCanReplacing;
        if ((r.flags & ~defined) != 0) {
            problems.push_back("flag bits beyond 1.x: " +
                               hexText(static_cast<std::uint32_t>(r.flags & ~defined)));
        }
        // In 1.x mode the process entry is required, whatever processReplacing offers.
        if (r.process == nullptr) {
            problems.push_back("the process entry is null");
        }
        // ioRatio must be a finite positive number: NaN and infinity fail isfinite, and 0 or a
        // negative value fails the second test.
        if (!std::isfinite(r.ioRatio) || r.ioRatio <= 0.0f) {
            problems.push_back(format("ioRatio is %g", r.ioRatio));
        }
        // A 1.x record is the whole record, reserved tail included.
        if (std::any_of(std::begin(r.future), std::end(r.future), [](char b) { return b != 0; })) {
            problems.push_back("the reserved tail is not zero");
        }
    }
    if (!problems.empty()) {
        std::string text = problems[0];
        // Problems are joined with "; ", as in "a negative count; the process entry is null".
        for (std::size_t i = 1; i < problems.size(); ++i) {
            text += "; " + problems[i];
        }
        return fail(text);
    }
    // The pass detail notes a missing process entry, which can only reach here outside 1.x mode.
    return pass(std::to_string(r.numPrograms) + " programs, " + std::to_string(r.numParams) +
                " parameters, " + std::to_string(r.numInputs) + " in, " +
                std::to_string(r.numOutputs) + " out" +
                (r.process == nullptr ? ", no process entry (processReplacing only)" : ""));
}

}  // namespace

std::vector<Check> loadingChecks() {
    // Each entry gives the name, two levels, the description printed by --list-checks and the
    // function run in the child.
    return {
        {"loading.library", 1, 10, "the binary loads and exports VSTPluginMain or main", library},
        {"loading.refuses-version-0", 1, 10, "the entry answers null to a host of version 0",
         refusesVersion0},
        {"loading.creates", 1, 10, "a record with the magic for host versions 1 and 2", creates},
        {"loading.revision", 1, 10, "which interface revision the plug-in implements (request 58)",
         revision},
        {"loading.record", 1, 10, "counts, entries and flags of the record are sane", record},
    };
}

}  // namespace ostrel
