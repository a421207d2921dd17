// A plug-in that behaves, for MIDI and state: a tiny instrument. While a
// note is held it outputs, on both channels, the note's velocity / 127
// times its level (its one parameter), from the note's very frame; note
// off, or a note on of velocity 0, ends it. It keeps its state in a chunk:
// the text "level=V". Built with OSTREL_DEAF, it takes events and ignores
// them: an instrument that stays silent.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "faulty.h"
#include "ostrel/host/events.h"

namespace {

constexpr std::int32_t kIsSynth = 256;
constexpr std::int32_t kProgramChunks = 32;

class Instrument : public PassThrough {
public:
    explicit Instrument(audioMasterCallback host) : PassThrough(host) {
        setNumInputs(0);
        setUniqueID(fourCharCode("OsIn"));
        cEffect.flags |= kIsSynth | kProgramChunks;
    }
    void getParameterName(std::int32_t index, char* text) override {
        ostrel::copyParameterText(text, index == 0 ? "level" : "");
    }
    void resume() override { held = 0.0f; }
    std::intptr_t dispatcher(std::int32_t opcode, std::int32_t index, std::intptr_t value,
                             void* ptr, float opt) override {
        switch (opcode) {
        case ostrel::effProcessEvents:
#if !defined(OSTREL_DEAF)
            take(*static_cast<ostrel::EventList*>(ptr));
#endif
            return 1;
        case ostrel::effGetChunk:
            std::snprintf(chunk, sizeof chunk, "level=%.9g", static_cast<double>(gain.load()));
            *static_cast<void**>(ptr) = chunk;
            return static_cast<std::intptr_t>(std::strlen(chunk));
        case ostrel::effSetChunk: {
            const std::string text(static_cast<const char*>(ptr), static_cast<std::size_t>(value));
            if (text.rfind("level=", 0) != 0) {
                return 0;
            }
            gain.store(std::strtof(text.c_str() + 6, nullptr));
            return 1;
        }
        case 58: return 2400;  // the later revision, which sends events
        default: return AudioEffect::dispatcher(opcode, index, value, ptr, opt);
        }
    }
    void processReplacing(float**, float** outputs, std::int32_t frames) override {
        int next = 0;
        for (std::int32_t i = 0; i < frames; ++i) {
            for (; next < pending && due[next].deltaFrames <= i; ++next) {
                const unsigned char* m = due[next].midiData;
                const bool on = (m[0] & 0xF0) == 0x90 && m[2] > 0;
                const bool off = (m[0] & 0xF0) == 0x80 || (m[0] & 0xF0) == 0x90;
                held = on ? static_cast<float>(m[2]) / 127.0f : off ? 0.0f : held;
            }
            outputs[0][i] = outputs[1][i] = held * gain.load(std::memory_order_relaxed);
        }
        pending = 0;
    }

private:
    // The block's events, kept until it is processed.
    void take(const ostrel::EventList& list) {
        pending = 0;
        ostrel::MidiEvent* const* events = list.events;  // as many as numEvents
        for (std::int32_t e = 0; e < list.numEvents && pending < kMostEvents; ++e) {
            due[pending++] = *events[e];
        }
    }
    static constexpr int kMostEvents = 256;
    ostrel::MidiEvent due[kMostEvents];
    int pending = 0;
    float held = 0.0f;
    char chunk[32] = {};
};

}  // namespace

OSTREL_PLUGIN_ENTRY(Instrument)
