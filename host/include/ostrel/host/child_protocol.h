// What a tool and the process that holds a plug-in for it (a bridge, or a
// check's process) say to each other: the head of the memory they share,
// where the child says what it is doing without being asked (which step,
// which instance, which block, whether the plug-in called exit or crashed),
// and, for a bridge, requests and replies as small messages of numbers and
// texts on a byte stream.
//
// The two ends need not be one binary: the child may be built for another
// word size, or for Windows and run under wine. So every field has a fixed
// width and the same place on every target, and the protocol has a version
// that both ends check before anything else.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "ostrel/host/sandbox.h"

namespace ostrel::child {

// Raised whenever a request, a reply or the head changes.
constexpr std::int64_t kProtocolVersion = 7;

enum Request : std::int64_t {
    load = 1,      // protocol version, path -> entry name
    create,        // count, rate, block -> the first new record's fields
    dispatch,      // instance, opcode, index, value, opt -> answer
    text,          // instance, opcode, index, allowed -> text, fault
    setParameter,  // instance, index, value
    getParameter,  // instance, index -> value
    stream,        // the ring's memory (a token, or kHeldRing) and layout; the instances
                   //   are resumed -> latency
    process,       // slot, frames, MIDI events (a count, then each as events.h packs it)
                   //   -> slot, latency, samples unwritten, their first plane
    endStream,     // the instances are suspended
    close,         // effClose for every instance
    unload,        // the library is unloaded
    quit,          // the bridge ends
    canDo,         // instance, capability -> answer
    getState,      // instance -> bytes of its chunk, which the bridge keeps
    statePart,     // offset -> the kept chunk's bytes from there, at most kStatePartBytes
    addState,      // offset, bytes: the chunk the bridge keeps, cut there and added to
    setState,      // instance -> answer; the kept chunk is given to it
    restart,       // the instances are suspended and resumed, the stream kept -> latency
};

enum Status : std::int64_t { ok = 0, refused = 1 };

// A stream's memory: the ring the bridge holds, its last stream's.
constexpr const char* kHeldRing = "";

// The head of the shared memory. The child writes, the tool reads; the
// tool trusts none of it beyond naming where a plug-in failed. `version`
// stays the first field in every version, so that a tool can always tell
// which protocol a child speaks.
struct Head {
    std::atomic<std::int32_t> version;   // the bridge's kProtocolVersion, written first
    std::atomic<std::int32_t> step;      // a Step of manners.h, or a request number
    std::atomic<std::int32_t> instance;  // the instance the step is on
    std::atomic<std::int32_t> exitCalled;
    std::atomic<std::int64_t> block;  // the processing block under way, from 0
    std::atomic<std::int32_t> exitCode;
    std::atomic<std::int32_t> finished;  // the child ended as asked
    char crash[64];                      // a crash the child caught itself (Windows), by name
    char note[256];                      // why the child ended by itself, if it did
};
constexpr std::size_t kHeadBytes = 4096;
static_assert(sizeof(Head) == 352 && alignof(Head) == 8, "the head has one layout on every target");
static_assert(std::atomic<std::int64_t>::is_always_lock_free,
              "the head's counters are shared between processes");

// What the head says of how the child ended: a crash it caught, a call of
// exit, why it ended by itself. The caller adds how the process ended,
// where the plug-in was, and what it printed.
inline EndFacts endFactsOf(const Head& head) {
    EndFacts facts;
    facts.crash = std::string(head.crash, strnlen(head.crash, sizeof head.crash));
    facts.exitCalled = head.exitCalled.load() != 0;
    facts.exitCode = head.exitCode.load();
    facts.note = std::string(head.note, strnlen(head.note, sizeof head.note));
    return facts;
}

// Why a tool refuses `program`, a child that speaks protocol `theirs`.
inline std::string versionMismatch(const std::string& program, std::int64_t theirs) {
    return program + " speaks bridge protocol " + std::to_string(theirs) +
           " and this tool protocol " + std::to_string(kProtocolVersion) +
           ": install a bridge of this tool's version";
}

// A message: numbers as 8 bytes, floats as 4, texts as a length and bytes.
class Message {
public:
    Message() = default;
    explicit Message(std::int64_t kind) { put(kind); }

    Message& put(std::int64_t value) { return raw(&value, sizeof value); }
    Message& putFloat(float value) { return raw(&value, sizeof value); }
    Message& put(const std::string& text) {
        put(static_cast<std::int64_t>(text.size()));
        return raw(text.data(), text.size());
    }

    bool get(std::int64_t& value) { return take(&value, sizeof value); }
    bool getFloat(float& value) { return take(&value, sizeof value); }
    bool get(std::string& text) {
        std::int64_t size = 0;
        if (!get(size) || size < 0 || static_cast<std::size_t>(size) > bytes.size() - at) {
            return false;
        }
        text.assign(reinterpret_cast<const char*>(bytes.data() + at),
                    static_cast<std::size_t>(size));
        at += static_cast<std::size_t>(size);
        return true;
    }
    // A number within [low, high].
    bool get(std::int64_t& value, std::int64_t low, std::int64_t high) {
        return get(value) && value >= low && value <= high;
    }

    std::vector<unsigned char> bytes;

private:
    Message& raw(const void* data, std::size_t size) {
        const std::size_t end = bytes.size();
        bytes.resize(end + size);
        if (size > 0) {
            std::memcpy(bytes.data() + end, data, size);
        }
        return *this;
    }
    bool take(void* data, std::size_t size) {
        if (size > bytes.size() - at) {
            return false;
        }
        std::memcpy(data, bytes.data() + at, size);
        at += size;
        return true;
    }
    std::size_t at = 0;
};

// What a record says of itself, field by field, as the create request's
// reply carries it.
template <class Record, class Visit>
void eachRecordField(Record& r, Visit visit) {
    visit(r.numPrograms);
    visit(r.numParams);
    visit(r.numInputs);
    visit(r.numOutputs);
    visit(r.flags);
    visit(r.uniqueID);
    visit(r.version);
    visit(r.hasProcess);
    visit(r.hasProcessReplacing);
    visit(r.hasSetParameter);
    visit(r.hasGetParameter);
    visit(r.revision);
}

template <class Record>
void putRecord(Message& message, const Record& record) {
    eachRecordField(record, [&](auto field) { message.put(static_cast<std::int64_t>(field)); });
}

template <class Record>
bool getRecord(Message& message, Record& record) {
    bool whole = true;
    eachRecordField(record, [&](auto& field) {
        std::int64_t value = 0;
        whole = whole && message.get(value);
        field = static_cast<std::remove_reference_t<decltype(field)>>(value);
    });
    return whole;
}

// The largest message either side sends.
constexpr std::size_t kMostMessage = 1 << 16;

// The way between the two ends: a byte stream (a socket, or a pair of pipes
// where wine stands between), on which each message is its length as 4
// bytes, least significant first, and then its bytes. `in` is read, `out`
// written: descriptors, or handles on Windows.
struct Channel {
    std::intptr_t in = -1;
    std::intptr_t out = -1;
};

// The platform's reads and writes of part of a stream: bytes moved, 0 at
// the stream's end, negative on an error.
long readSome(std::intptr_t from, void* bytes, std::size_t size);
long writeSome(std::intptr_t to, const void* bytes, std::size_t size);

// A message as it goes on the stream: its length, then its bytes.
std::vector<unsigned char> framed(const std::vector<unsigned char>& bytes);
bool sendMessage(Channel channel, const std::vector<unsigned char>& bytes);
#if !defined(_WIN32)
// Linux, on a socket: a message that carries a descriptor with it, and, on
// the other side, the descriptor that came with the last message read (-1
// if none did), taken once.
bool sendMessage(Channel channel, const std::vector<unsigned char>& bytes, int descriptor);
int takeDescriptor();
#endif
// False at the channel's end, on an error, or for a message too large.
// `ready`, where given, is asked before every read whether bytes are there
// to read; false gives the message up (a tool's deadline).
bool receiveMessage(Channel channel, Message& message,
                    const std::function<bool()>& ready = nullptr);

}  // namespace ostrel::child
