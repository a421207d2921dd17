// --midi: the notes and controllers of a Standard MIDI File, read with
// libsmf, at the frames of the render's rate, handed to the bridge chunk by
// chunk.
#include <glib.h>
#include <smf.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <memory>

#include "ostrel/host/events.h"
#include "ostrel/tool/library_on_demand.h"
#include "render_stages.h"

namespace ostrel {

namespace {

// libsmf's functions, and the two of glib (which it brings) that hear what
// it says, the library opened the first time a MIDI file is read.
struct Smf {
    decltype(smf_load_from_memory)* loadFromMemory = nullptr;
    decltype(smf_delete)* remove = nullptr;
    decltype(smf_get_next_event)* nextEvent = nullptr;
    decltype(smf_get_length_seconds)* lengthSeconds = nullptr;
    decltype(g_log_set_handler)* setLogHandler = nullptr;
    decltype(g_log_remove_handler)* removeLogHandler = nullptr;
    std::string missing;  // where any is
};

const Smf& smf() {
    static const Smf functions = [] {
        Smf found;
        LibraryOnDemand library(OSTREL_SMF_LIBRARY);
        if (!library.find(found.loadFromMemory, "smf_load_from_memory") ||
            !library.find(found.remove, "smf_delete") ||
            !library.find(found.nextEvent, "smf_get_next_event") ||
            !library.find(found.lengthSeconds, "smf_get_length_seconds") ||
            !library.find(found.setLogHandler, "g_log_set_handler") ||
            !library.find(found.removeLogHandler, "g_log_remove_handler")) {
            found.missing = library.missing();
        }
        return found;
    }();
    return functions;
}

// Larger than any MIDI file: a file beyond it is no MIDI file.
constexpr std::streamoff kMostMidiBytes = std::streamoff{64} << 20;

// The last thing libsmf said (it speaks through glib's log, in its own
// domain), kept for the error rather than printed.
void keepLast(const gchar*, GLogLevelFlags, const gchar* message, gpointer last) {
    *static_cast<std::string*>(last) = message;
}

// A message a plug-in's MIDI input takes: a channel's (notes, controllers,
// programs, pressure, pitch bend), packed in one number with its bytes.
bool channelMessage(const unsigned char* message, std::size_t length, std::uint32_t& bytes) {
    if (length < 2 || length > 3 || message[0] < 0x80 || message[0] > 0xEF) {
        return false;
    }
    bytes = 0;
    for (std::size_t b = 0; b < 3; ++b) {
        bytes = bytes << 8 | (b < length ? message[b] : 0);
    }
    return true;
}

}  // namespace

bool MidiFeed::read(const std::string& path, int rate, std::string& error) {
    std::ifstream file(path, std::ios::binary);
    std::vector<char> bytes;
    if (file) {
        file.seekg(0, std::ios::end);
        const std::streamoff size = file.tellg();
        file.seekg(0);
        if (size > kMostMidiBytes) {
            error = "cannot read " + path + " as a Standard MIDI File (it is larger than any)";
            return false;
        }
        bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    if (!file && !file.eof()) {
        error = path + ": no such file, or it cannot be read";
        return false;
    }
    const Smf& lib = smf();
    if (!lib.missing.empty()) {
        error = "cannot read " + path + ": " + lib.missing;
        return false;
    }
    std::string said;
    const guint handler = lib.setLogHandler(
        "libsmf", static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL), keepLast,
        &said);
    const std::unique_ptr<smf_t, void (*)(smf_t*)> loaded(
        bytes.empty() ? nullptr : lib.loadFromMemory(bytes.data(), static_cast<int>(bytes.size())),
        lib.remove);
    lib.removeLogHandler("libsmf", handler);
    if (loaded == nullptr) {
        error = "cannot read " + path + " as a Standard MIDI File" +
                (said.empty() ? std::string(" (it is empty)") : " (libsmf: " + said + ")");
        return false;
    }
    events.clear();
    for (smf_event_t* event = lib.nextEvent(loaded.get()); event != nullptr;
         event = lib.nextEvent(loaded.get())) {
        std::uint32_t message = 0;
        if (channelMessage(event->midi_buffer,
                           static_cast<std::size_t>(std::max(event->midi_buffer_length, 0)),
                           message)) {
            events.push_back({std::llround(event->time_seconds * rate), message});
        }
    }
    length = std::llround(lib.lengthSeconds(loaded.get()) * rate);
    return true;
}

bool MidiFeed::take(const std::vector<TimedMessage>& messages, int rate, std::string& error) {
    events.clear();
    length = 0;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const TimedMessage& m = messages[i];
        std::uint32_t bytes = 0;
        bool data = true;
        for (std::size_t b = 1; b < m.bytes.size(); ++b) {
            data = data && m.bytes[b] < 0x80;
        }
        if (!(m.seconds >= 0.0 && m.seconds < 1e6) ||
            !channelMessage(m.bytes.data(), m.bytes.size(), bytes) || !data) {
            error = "MIDI event " + std::to_string(i) +
                    " is no channel message at a time from 0 on (a note, controller, program, "
                    "pressure or pitch bend: a status byte from 0x80 to 0xEF and one or two data "
                    "bytes below 0x80)";
            return false;
        }
        events.push_back({std::llround(m.seconds * rate), bytes});
        length = std::max<sf_count_t>(length, events.back().frame + 1);
    }
    std::stable_sort(events.begin(), events.end(),
                     [](const Event& a, const Event& b) { return a.frame < b.frame; });
    return true;
}

int MidiFeed::fit(int frames, int blockSize) const {
    const std::size_t last = next + kMostChunkEvents;
    if (last >= events.size() || events[last].frame >= position + frames) {
        return frames;
    }
    // The chunk ends at the block where its events would be too many.
    const auto blocks = (events[last].frame - position) / blockSize;
    return static_cast<int>(
        std::min<sf_count_t>(std::max<sf_count_t>(blocks, 1) * blockSize, frames));
}

const std::vector<std::int64_t>& MidiFeed::take(int frames) {
    packed.clear();
    const sf_count_t end = position + frames;
    for (; next < events.size() && events[next].frame < end; ++next) {
        if (packed.size() < kMostChunkEvents) {
            packed.push_back(packEvent(events[next].frame - position, events[next].bytes));
        } else {
            ++dropped;
        }
    }
    position = end;
    return packed;
}

}  // namespace ostrel
