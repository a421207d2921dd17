#include "plugin.h"

#include <cstring>

#include "host.h"

namespace ostrel {

namespace {
constexpr std::size_t kGuardSize = 64;
constexpr unsigned char kGuardByte = 0xCB;
}  // namespace

std::intptr_t Plugin::dispatch(std::int32_t opcode, std::int32_t index, std::intptr_t value,
                               void* ptr, float opt) {
    return effect->dispatcher(effect, opcode, index, value, ptr, opt);
}

void Plugin::close() {
    if (effect == nullptr) {
        return;
    }
    AEffect* closing = effect;
    effect = nullptr;
    closing->dispatcher(closing, effClose, 0, 0, nullptr, 0.0f);
    host.release(closing);
}

void Plugin::setProgramName(const std::string& name) {
    std::vector<char> copy(name.begin(), name.end());
    copy.push_back('\0');
    dispatch(effSetProgramName, 0, 0, copy.data());
}

std::string Plugin::text(std::int32_t opcode, std::int32_t index, std::size_t size) {
    // [guard][size bytes, zeroed as a host would][guard]
    std::vector<unsigned char> buffer(kGuardSize + size + kGuardSize, kGuardByte);
    unsigned char* allowed = buffer.data() + kGuardSize;
    std::memset(allowed, 0, size);
    dispatch(opcode, index, 0, allowed);

    const std::string request = "request " + std::to_string(opcode) + " (index " +
                                std::to_string(index) + ")";
    for (std::size_t i = 0; i < buffer.size(); ++i) {
        const bool inside = i >= kGuardSize && i < kGuardSize + size;
        if (!inside && buffer[i] != kGuardByte) {
            const long offset = static_cast<long>(i) - static_cast<long>(kGuardSize);
            textFaults.push_back(request + " wrote byte " + std::to_string(offset) +
                                 " of a " + std::to_string(size) + "-byte buffer");
            break;
        }
    }
    const void* nul = std::memchr(allowed, 0, size);
    if (nul == nullptr) {
        textFaults.push_back(request + " left no NUL within " + std::to_string(size) + " bytes");
        return std::string(reinterpret_cast<const char*>(allowed), size);
    }
    return std::string(reinterpret_cast<const char*>(allowed));
}

}  // namespace ostrel
