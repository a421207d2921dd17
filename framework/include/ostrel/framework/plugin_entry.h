/// @file
/// An effect's entry in one line: `OSTREL_PLUGIN_ENTRY(MyEffect)` in a
/// source of its own defines the plug-in's entry (plugin_main.h), which
/// refuses a host that answers 0 to the version query, and answers null
/// when the instance cannot be made; nothing stays allocated then.
///
/// The work is `ostrel::createEffect<Effect>`, which a unit test can call
/// with a host callback of its own.
#pragma once

#include <new>

#include "ostrel/framework/plugin_main.h"

namespace ostrel {

/// A new `Effect` for the host of `audioMaster`, as a host's entry call
/// makes it: null for a null callback or a host of version 0 (asked with
/// audioMasterVersion), or when memory runs out; else the record of an
/// instance constructed with `audioMaster`.
template <typename Effect>
AEffect* createEffect(audioMasterCallback audioMaster) noexcept {
    if (audioMaster == nullptr ||
        audioMaster(nullptr, audioMasterVersion, 0, 0, nullptr, 0.0f) == 0) {
        return nullptr;
    }
    auto* effect = new (std::nothrow) Effect(audioMaster);
    return effect != nullptr ? effect->getAeffect() : nullptr;
}

}  // namespace ostrel

/// Defines the plug-in's entry for the effect class `Effect`.
// NOLINTBEGIN(bugprone-macro-parentheses): Effect is a type, not an expression
#define OSTREL_PLUGIN_ENTRY(Effect)                                                  \
    extern "C" AEffect* AEFFECT_CALL pluginMain(audioMasterCallback host) noexcept { \
        return ::ostrel::createEffect<Effect>(host);                                 \
    }
// NOLINTEND(bugprone-macro-parentheses)
