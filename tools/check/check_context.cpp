/*
 * Makes plug-in instances for a check and keeps the interface revision reported when the first one
 * starts. It also holds helpers for bounded counts, random parameters, state snapshots and fault
 * verdicts.
 */
#include "check_context.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "ostrel/check/check.h"

namespace ostrel {

std::unique_ptr<Plugin> CheckContext::bareInstance() {
    // On refusal, library.create fills `error`, and failure() later reports it.
    AEffect* effect = library.create(host, error);
    return effect != nullptr ? std::make_unique<Plugin>(effect, host) : nullptr;
}

std::unique_ptr<Plugin> CheckContext::instance(float rate, std::int32_t block) {
    auto plugin = bareInstance();
    if (plugin) {
        const std::intptr_t answer = startInstance(*plugin, rate, block);
        // Only the first instance made records the revision; later answers are not compared with
        // it.
        if (knownRevision < 0) {
            knownRevision = answer;
        }
    }
    return plugin;
}

Verdict CheckContext::failure() const { return fail(error); }

std::intptr_t CheckContext::revision() {
    if (knownRevision < 0) {
        // The instance made here is dropped at once. When no instance could be made, the value
        // stays -1 and is raised to 0, so such a plug-in counts as legacy and is not asked again.
        instance();  // asks, and closes again
        knownRevision = std::max<std::intptr_t>(knownRevision, 0);
    }
    return knownRevision;
}

std::int32_t programCount(const Plugin& plugin) {
    return std::clamp(plugin.numPrograms(), 0, kMostParams);
}

std::int32_t paramCount(const Plugin& plugin) {
    return std::clamp(plugin.numParams(), 0, kMostParams);
}

void randomParameters(Plugin& plugin, std::mt19937& random) {
    std::uniform_real_distribution<float> value(0.0f, 1.0f);
    for (std::int32_t i = 0; i < paramCount(plugin); ++i) {
        plugin.setParameter(i, value(random));
    }
}

Verdict textVerdict(const Plugin& plugin, std::string passed) {
    const std::vector<std::string>& faults = plugin.faults();
    if (faults.empty()) {
        return pass(std::move(passed));
    }
    Verdict verdict =
        fail(faults[0] +
             (faults.size() > 1 ? " (and " + std::to_string(faults.size() - 1) + " more)" : ""));
    if (faults.size() > 1) {
        verdict.occurrences = faults;
    }
    verdict.tolerated = plugin.faultsHostsTolerate();
    return verdict;
}

std::string pluginState(Plugin& plugin) {
    std::string text = std::to_string(plugin.program()) + "|" + plugin.programName();
    for (std::int32_t i = 0; i < paramCount(plugin); ++i) {
        const float value = plugin.parameter(i);
        std::uint32_t bits;
        // Stores each parameter as its float bits, so a one-ulp change, or a move between 0 and
        // -0, changes the text.
        std::memcpy(&bits, &value, sizeof bits);
        text += "|" + std::to_string(bits);
    }
    return text;
}

std::string format(const char* pattern, double a, double b, double c) {
    char text[256];
    // `pattern` must read its values as doubles (%g and the like). Text past 255 characters is cut
    // off.
    std::snprintf(text, sizeof text, pattern, a, b, c);
    return text;
}

}  // namespace ostrel
