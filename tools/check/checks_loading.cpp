// Group 1, loading: the library, the entry's answer to hosts it must
// refuse or accept, the interface revision, and the record's sanity.

#include "check_context.h"
#include "ostrel/check/check.h"
#include "ostrel/framework/audioeffect.h"
#include "ostrel/host/binary_format.h"
#include "ostrel/tool/text.h"

namespace ostrel {

namespace {

// Identifiers that name no plug-in of its own: what each one is, or null.
const char* placeholderIdentifier(std::int32_t id) {
    if (id == kDefaultUniqueID) {
        return "the default of an effect that sets none (setUniqueID)";
    }
    if (id == kPlaceholderUniqueID) {
        return "the starter's placeholder: hosts tell plug-ins apart by it, so choose one of "
               "your own (setUniqueID)";
    }
    return nullptr;
}

// The library itself is loaded before any check runs; this one reports it.
Verdict library(CheckContext& c) {
    return pass(binaryPlatform(c.options.plugin) + " plug-in, entry " + c.library.entryName() +
                " found");
}

Verdict refusesVersion0(CheckContext& c) {
    Host refusing;
    refusing.version = 0;
    AEffect* effect = refusing.create(c.library.entry());
    if (effect != nullptr) {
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
    for (std::intptr_t version : {1, 2}) {
        Host accepting;
        accepting.version = version;
        std::string error;
        AEffect* effect = c.library.create(accepting, error);
        if (effect == nullptr) {
            Verdict verdict = fail("host version " + std::to_string(version) + ": " + error);
            verdict.noInstance = version == 1;
            return verdict;
        }
        Plugin plugin(effect, accepting);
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
    const AEffect& r = *plugin->record();
    const std::vector<std::string> problems = recordProblems(r, c.legacy());
    if (!problems.empty()) {
        std::string text = problems[0];
        for (std::size_t i = 1; i < problems.size(); ++i) {
            text += "; " + problems[i];
        }
        return fail(text);
    }
    // What an effect class gets when it sets nothing: worth knowing.
    std::vector<std::string> defaults;
    if (const char* what = placeholderIdentifier(r.uniqueID)) {
        defaults.push_back("the identifier is \"" + fourCharText(r.uniqueID) + "\", " + what);
    }
    if (r.numInputs == 1 && r.numOutputs == 2) {
        defaults.push_back(
            "1 input and 2 outputs, the counts of an effect that sets none "
            "(setNumInputs, setNumOutputs)");
    }
    if (!defaults.empty()) {
        return note(defaults[0] + (defaults.size() > 1 ? "; " + defaults[1] : ""));
    }
    return pass(counted(r.numPrograms, "program") + ", " + counted(r.numParams, "parameter") +
                ", " + std::to_string(r.numInputs) + " in, " + std::to_string(r.numOutputs) +
                " out" +
                (r.process == nullptr ? ", no process entry (processReplacing only)" : ""));
}

// The library's own teardown: an instance made and closed, then the library
// unloaded, as a host does when it is done with a plug-in. A hang or a
// crash there (in a destructor, or a detach notification) fails this check
// alone; no other check unloads.
Verdict unloads(CheckContext& c) {
    if (auto plugin = c.instance()) {
        stopInstance(*plugin, false);
    }
    c.unloadLibrary();
    return pass("an instance made and closed, then the library unloaded");
}

}  // namespace

std::vector<Check> loadingChecks() {
    return {
        {"loading.library", 1, 10, "the binary loads and exports VSTPluginMain or main", library},
        {"loading.creates", 1, 10, "a record with the magic for host versions 1 and 2", creates},
        {"loading.refuses-version-0", 1, 10, "the entry answers null to a host of version 0",
         refusesVersion0},
        {"loading.revision", 1, 10, "which interface revision the plug-in implements (request 58)",
         revision},
        {"loading.record", 1, 10, "counts, entries and flags of the record are sane", record},
        {"loading.unloads", 1, 10, "an instance closed, the library unloads", unloads},
    };
}

}  // namespace ostrel
