// Events as a host hands them to a plug-in of the later revision: MIDI
// messages, each at its frame within the block about to be processed, in
// a list given with effProcessEvents just before the block. A plug-in may
// keep pointers into the list until that block is processed.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ostrel {

// The requests of the later revision that carry events and state, and ask
// what a plug-in can do.
constexpr std::int32_t effGetChunk = 23;       // ptr: where the chunk's address goes; -> bytes
constexpr std::int32_t effSetChunk = 24;       // value: bytes; ptr: the chunk
constexpr std::int32_t effProcessEvents = 25;  // ptr: an EventList
constexpr std::int32_t effCanDo = 51;          // ptr: a capability's name; -> 1 yes, -1 no, 0 ?
// Its capabilities that say a plug-in takes MIDI.
constexpr const char* kTakesMidiEvents = "receiveVstMidiEvent";
constexpr const char* kTakesEvents = "receiveVstEvents";

// One MIDI message of up to three bytes.
struct MidiEvent {
    std::int32_t type = 1;         // MIDI
    std::int32_t byteSize = 32;    // its size, as hosts give it
    std::int32_t deltaFrames = 0;  // from the block's first frame
    std::int32_t flags = 0;
    std::int32_t noteLength = 0;
    std::int32_t noteOffset = 0;
    unsigned char midiData[4] = {};
    std::int8_t detune = 0;
    std::int8_t noteOffVelocity = 0;
    std::int8_t reserved1 = 0;
    std::int8_t reserved2 = 0;
};
static_assert(sizeof(MidiEvent) == 32, "a MIDI event has one layout on every target");

// The list: `numEvents` pointers after its head, as many as the list
// needs; the interface declares two, and a host makes room for more.
template <std::size_t room>
struct EventListOf {
    std::int32_t numEvents = 0;
    std::intptr_t reserved = 0;
    MidiEvent* events[room] = {};
};
using EventList = EventListOf<2>;

// A MIDI event as the tool sends it to the bridge: its frame within a chunk
// and its bytes, in one number.
constexpr std::int64_t packEvent(std::int64_t frame, std::uint32_t bytes) {
    return frame << 24 | (bytes & 0xFFFFFF);
}
constexpr std::int64_t frameOfEvent(std::int64_t packed) { return packed >> 24; }
constexpr std::uint32_t bytesOfEvent(std::int64_t packed) {
    return static_cast<std::uint32_t>(packed & 0xFFFFFF);
}
// The events one chunk of audio carries at most (its request stays far
// below the largest message), and a list with room for them.
constexpr std::size_t kMostChunkEvents = 4096;
using ChunkEventList = EventListOf<kMostChunkEvents>;
// A plug-in's state chunk travels in parts of this many bytes, up to the
// largest one a tool takes.
constexpr std::size_t kStatePartBytes = 60000;
constexpr std::int64_t kMostStateBytes = std::int64_t{1} << 28;

}  // namespace ostrel
