// What one check runs on, in its own process: the plug-in library, a host,
// the run's random numbers, and instances made as hosts make them.
#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <string>

#include "fuzz_steps.h"
#include "ostrel/check/check.h"
#include "ostrel/host/host.h"
#include "ostrel/host/plugin.h"
#include "ostrel/host/plugin_library.h"

namespace ostrel {

class CheckContext {
public:
    CheckContext(const CheckOptions& options, std::unique_ptr<PluginLibrary> loaded)
        : owned(std::move(loaded)), options(options), library(*owned), random(options.seed) {}

private:
    std::unique_ptr<PluginLibrary> owned;

public:
    const CheckOptions& options;
    const PluginLibrary& library;  // until unloadLibrary()
    Host host;
    std::mt19937 random;
    // The fuzzer's steps, shared with the checker (fuzz_steps.h).
    fuzz::SequenceBox* sequence = nullptr;

    // An instance made as hosts make one: the entry called, the interface
    // revision asked, then effOpen, the sample rate and the block size.
    // Null when the entry refused; failure() then says why.
    std::unique_ptr<Plugin> instance(float rate = 44100.0f, std::int32_t block = 512);
    // An instance nothing has been sent to yet.
    std::unique_ptr<Plugin> bareInstance();
    Verdict failure() const;
    // Unloads the plug-in's library; nothing of it may be used after.
    void unloadLibrary() { owned.reset(); }

    // The interface revision the plug-in implements, as it answers request
    // 58: 0 for a 1.x plug-in. Asked of the first instance made.
    std::intptr_t revision();
    // A 1.x plug-in owes what only that revision asks: a non-null object,
    // no flags beyond 1.x, effIdentify answering "NvEf", and 0 from every
    // request above 22.
    bool legacy() { return revision() == 0; }

private:
    std::string error;
    std::intptr_t knownRevision = -1;
};

// The record's counts, bounded for loops.
std::int32_t programCount(const Plugin& plugin);
std::int32_t paramCount(const Plugin& plugin);

// Every parameter set to a random value in 0..1.
void randomParameters(Plugin& plugin, std::mt19937& random);

// Program and parameter values and texts: what a request that must change
// nothing must leave as it was.
std::string pluginState(Plugin& plugin);

std::string format(const char* pattern, double a, double b = 0.0, double c = 0.0);

}  // namespace ostrel
