/*
 * Wraps one plug-in instance. Each dispatched request is noted to Host as the step in progress and
 * reset to stepIdle after. Text requests run into a guarded buffer that is checked once the
 * plug-in returns.
 */
#include "ostrel/host/plugin.h"

#include <cstring>

#include "ostrel/host/host.h"

namespace ostrel {

namespace {
constexpr std::size_t kGuardSize = 1024;
constexpr unsigned char kGuardByte = 0xCB;  // around the buffer
constexpr unsigned char kUnwritten = 0xA7;  // in the buffer, after its first NUL

// A text request by what it asks for, then by name and number.
std::string textRequest(std::int32_t opcode) {
    static const struct {
        std::int32_t opcode;
        const char* what;
    } texts[] = {{effGetProgramName, "the program's name"},
                 {effGetParamLabel, "the parameter's label"},
                 {effGetParamDisplay, "the parameter's display text"},
                 {effGetParamName, "the parameter's name"}};
    for (const auto& text : texts) {
        if (text.opcode == opcode) {
            return std::string(text.what) + ", " + requestText(opcode);
        }
    }
    return requestText(opcode);
}

}  // namespace

HostFields Plugin::hostFields() const {
    HostFields fields;
    // Copies the record's first fields.size() bytes as they stand.
    std::memcpy(fields.data(), effect, fields.size());
    return fields;
}

std::intptr_t Plugin::dispatch(std::int32_t opcode, std::int32_t index, std::intptr_t value,
                               void* ptr, float opt) {
    // requestStep gives a suspend its own step, so Host sees which of the two effMainsChanged
    // requests is running.
    Host::noteStep(requestStep(opcode, value));
    const std::intptr_t answer = effect->dispatcher(effect, opcode, index, value, ptr, opt);
    Host::noteStep(stepIdle);
    return answer;
}

void Plugin::close() {
    if (effect == nullptr) {
        return;
    }
    // The member is cleared before the close request, so record() is already null while the
    // plug-in closes and a repeated close returns at once.
    AEffect* closing = effect;
    effect = nullptr;
    Host::noteStep(effClose);
    closing->dispatcher(closing, effClose, 0, 0, nullptr, 0.0f);
    Host::noteStep(stepIdle);
    // After its close the record is handed back to the host and never dispatched again.
    host.release(closing);
}

void Plugin::setSampleRate(float rate) {
    // The host keeps the rate as a whole number: 44100.0 stays 44100, and 22050.5 becomes 22050.
    host.sampleRate = static_cast<std::intptr_t>(rate);
    dispatch(effSetSampleRate, 0, 0, nullptr, rate);
}

void Plugin::setBlockSize(std::int32_t frames) {
    host.blockSize = frames;
    dispatch(effSetBlockSize, 0, frames);
}

void Plugin::setProgramName(const std::string& name) {
    // The dispatcher takes a writable pointer, so the text is copied with its NUL.
    std::vector<char> copy(name.begin(), name.end());
    copy.push_back('\0');
    dispatch(effSetProgramName, 0, 0, copy.data());
}

std::string Plugin::text(std::int32_t opcode, std::int32_t index, std::size_t allowed) {
    // [guard][an empty text, then unwritten bytes, kTextRoom in all][guard]
    std::vector<unsigned char> buffer(kGuardSize + kTextRoom + kGuardSize, kGuardByte);
    // The plug-in gets a pointer into the middle of the buffer, with kGuardSize guard bytes on
    // each side.
    unsigned char* room = buffer.data() + kGuardSize;
    // The unwritten fill differs from NUL, so the last byte the plug-in changed can be found
    // afterwards. room[0] is NUL, so a buffer the plug-in leaves untouched reads as empty text.
    std::memset(room, kUnwritten, kTextRoom);
    room[0] = '\0';
    dispatch(opcode, index, 0, room);

    const std::string request = textRequest(opcode) + ", index " + std::to_string(index) + ",";
    bool frontIntact = true;
    std::size_t beyond = 0;  // guard bytes after the buffer that were written
    // Once any front guard byte has changed, frontIntact stays false. beyond ends one past the
    // farthest changed guard byte after the room: a change at the first guard byte gives 1.
    for (std::size_t i = 0; i < kGuardSize; ++i) {
        frontIntact = frontIntact && buffer[i] == kGuardByte;
        if (buffer[kGuardSize + kTextRoom + i] != kGuardByte) {
            beyond = i + 1;
        }
    }
    std::size_t written = kTextRoom;  // bytes up to the last one changed
    // Trims trailing unwritten bytes but keeps at least 1. A plug-in that writes "Gain" and its
    // NUL gives 5.
    while (written > 1 && room[written - 1] == kUnwritten) {
        --written;
    }
    const void* nul = std::memchr(room, 0, kTextRoom);
    // Before the buffer, beyond it, or no NUL in it: a host's memory is hit.
    const std::size_t faultsBefore = textFaults.size();
    // Only the worst fault is recorded, checked in this order: a write before the room, a write
    // past it, too many bytes, then a missing NUL. With 8 allowed, writing "Frequency" and its NUL
    // gives the text "wrote 10 bytes where 8 are allowed".
    if (!frontIntact) {
        textFaults.push_back(request + " wrote before the start of the host's buffer");
    } else if (beyond > 0) {
        // When the last guard byte changed, the write may have gone further, so the count is given
        // as a minimum.
        textFaults.push_back(request + " wrote " +
                             (beyond == kGuardSize ? "at least " : std::string()) +
                             std::to_string(kTextRoom + beyond) + " bytes, beyond the host's " +
                             std::to_string(kTextRoom) + "-byte buffer, where " +
                             std::to_string(allowed) + " are allowed");
    } else if (written > allowed) {
        textFaults.push_back(request + " wrote " + std::to_string(written) + " bytes where " +
                             std::to_string(allowed) + " are allowed");
    } else if (nul == nullptr || static_cast<const unsigned char*>(nul) - room >=
                                     static_cast<std::ptrdiff_t>(allowed)) {
        textFaults.push_back(request + " left no NUL within " + std::to_string(allowed) + " bytes");
    }
    // Faults that touched host memory outside the room, or left no NUL anywhere in it, are also
    // counted as harmful.
    if (textFaults.size() > faultsBefore && (!frontIntact || beyond > 0 || nul == nullptr)) {
        ++harmfulTextFaults;
    }
    // Without a NUL the whole room is taken as the text, so at most kTextRoom bytes are answered.
    if (nul == nullptr) {
        return std::string(reinterpret_cast<const char*>(room), kTextRoom);
    }
    return std::string(reinterpret_cast<const char*>(room));
}

}  // namespace ostrel
