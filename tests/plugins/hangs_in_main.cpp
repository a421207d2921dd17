// Hostile: the entry never returns.
#include <atomic>
#include <chrono>
#include <thread>

#include "ostrel/framework/plugin_main.h"

extern "C" AEffect* AEFFECT_CALL pluginMain(audioMasterCallback) noexcept {
    // Sleeps 10 ms at a time forever: no record returns, yet no core spins.
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}
