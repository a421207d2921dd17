// Audio through the plug-in in its bridge, whatever it comes from and goes
// to (a file, or planes in memory): chunks submitted ahead into every slot
// of the ring that is free, collected in the order submitted, and the
// first frames dropped for the plug-in's latency; then, silence in, the
// frames still owed and the tail.
#include <algorithm>
#include <deque>

#include "ostrel/host/events.h"
#include "ostrel/tool/text.h"
#include "render_stages.h"

namespace ostrel {

namespace {

// A latency beyond this is no latency but a broken number.
constexpr int kMostLatencySeconds = 10;

// The frames taken off the output's start so that it lines up with the
// input: the latency the plug-in reports once it has processed its first
// chunk (some say it only then), unless the options keep it. A number no
// latency can be is left alone, with a warning.
sf_count_t settleLatency(const RenderOptions& options, const BridgedPlugin& plugin, int rate,
                         Alignment& alignment, RenderReport& report) {
    alignment.latency = plugin.latency();
    const std::int64_t most = std::int64_t{rate} * kMostLatencySeconds;
    if (alignment.latency < 0 || alignment.latency > most) {
        report.warnings.push_back("the plug-in reports a latency of " +
                                  counted(alignment.latency, "frame") +
                                  ", which is no latency (they are from 0 to " +
                                  std::to_string(kMostLatencySeconds) + " s); not compensated");
        alignment.latency = 0;
    }
    alignment.compensated = !options.keepLatency && alignment.latency > 0;
    return alignment.compensated ? alignment.latency : 0;
}

// The input's chunks on their way through the ring: submitted into every
// slot the bridge and the sink are done with, and collected in the order
// submitted.
class ChunkPipe {
public:
    ChunkPipe(StreamSource& source, MidiFeed& notes, BridgedPlugin& plugin,
              const StreamLayout& layout, StreamSink& sink, bool rampUp)
        : source(source),
          notes(notes),
          plugin(plugin),
          layout(layout),
          sink(sink),
          rampUp(rampUp),
          in(static_cast<std::size_t>(source.channels())),
          submitted(static_cast<std::size_t>(layout.slots)) {}

    // Chunks into the free slots, until the input ends or a stop is asked.
    bool submitAhead(std::string& error) {
        while (more && !submitted[static_cast<std::size_t>(next)] && sink.isFree(next)) {
            if (plugin.stopAsked()) {
                more = false;
                stopped = true;
                break;
            }
            for (std::size_t c = 0; c < in.size(); ++c) {
                in[c] = plugin.inputPlane(next, static_cast<int>(c));
            }
            const int ramp = rampUp ? std::max(1, 8 >> std::min(count, 3)) : 1;
            const int wanted = notes.fit(
                layout.blockSize * std::max(1, layout.slotFrames / layout.blockSize / ramp),
                layout.blockSize);
            const sf_count_t got = source.read(in.data(), wanted);
            if (got < 0) {
                error = source.error();
                return false;
            }
            if (got == 0) {
                more = false;
                break;
            }
            if (!plugin.submit(next, static_cast<int>(got), notes.take(static_cast<int>(got)))) {
                error = plugin.error();
                return false;
            }
            submitted[static_cast<std::size_t>(next)] = true;
            ++count;
            inFlight.emplace_back(next, static_cast<int>(got));
            next = (next + 1) % layout.slots;
        }
        return true;
    }

    // The next chunk back: its slot and its frames.
    bool collect(int& slot, int& frames, std::string& error) {
        if (!plugin.collect(slot)) {
            error = plugin.error();
            return false;
        }
        const auto [expected, length] = inFlight.front();
        inFlight.pop_front();
        if (slot != expected) {
            error = "the plug-in's process answered out of turn while processing";
            return false;
        }
        submitted[static_cast<std::size_t>(slot)] = false;
        frames = length;
        return true;
    }

    bool waiting() const { return !inFlight.empty(); }
    bool moreToRead() const { return more; }
    bool stopAsked() const { return stopped; }
    int nextSlot() const { return next; }

private:
    StreamSource& source;
    MidiFeed& notes;
    BridgedPlugin& plugin;
    const StreamLayout& layout;
    StreamSink& sink;
    const bool rampUp;
    std::vector<float*> in;
    std::vector<bool> submitted;
    std::deque<std::pair<int, int>> inFlight;  // slot and frames, in order
    int next = 0;
    int count = 0;
    bool more = true;
    bool stopped = false;
};

// The input through the plug-in, chunk after chunk, each handed to the
// sink as it comes back, without its first `skip` frames, settled once the
// first chunk is back (they may outlast the input: `skip` is left with
// what remains). A stop that is asked ends the stream once the chunks
// under way are back, so that the bridge stays in step.
bool streamInput(StreamIo& io, MidiFeed& notes, BridgedPlugin& plugin, const StreamLayout& layout,
                 const std::function<sf_count_t()>& settle, std::optional<sf_count_t>& skip,
                 sf_count_t& done, std::string& error) {
    ChunkPipe pipe(io.source, notes, plugin, layout, io.sink, io.rampUp);
    for (;;) {
        if (io.sink.failed(error) || !pipe.submitAhead(error)) {
            return false;
        }
        if (pipe.waiting()) {
            int slot = 0, frames = 0;
            if (!pipe.collect(slot, frames, error)) {
                return false;
            }
            if (!skip) {
                skip = settle();
            }
            const int dropped = static_cast<int>(std::min<sf_count_t>(*skip, frames));
            *skip -= dropped;
            if (dropped < frames) {
                io.sink.push(slot, dropped, frames - dropped);
                done += frames - dropped;
            }
            if (io.progress) {
                io.progress(done, io.source.declaredFrames());
            }
        } else if (!pipe.moreToRead()) {
            if (pipe.stopAsked()) {
                error = "interrupted";
                return false;
            }
            return true;
        } else if (!io.sink.waitFree(pipe.nextSlot())) {
            io.sink.failed(error);
            return false;
        }
    }
}

// After the input's end, silence in: first the `owed` frames that make the
// output as long as the input and the notes (the first `skip` of them still
// dropped), then the tail, each handed to `write` (the sink having
// finished).
bool renderPastTheEnd(BridgedPlugin& plugin, const StreamLayout& layout, MidiFeed& notes,
                      sf_count_t owed, sf_count_t skip, Tail& tail, const Tail::Write& write,
                      std::string& error) {
    std::vector<const float*> planes(static_cast<std::size_t>(layout.outPlanes));
    const auto from = [&](int first) {
        for (int c = 0; c < layout.outPlanes; ++c) {
            planes[static_cast<std::size_t>(c)] = plugin.outputPlane(0, c) + first;
        }
        return planes.data();
    };
    // The first chunk as small as the stream's first, whose memory is in
    // use already, each after it twice as large up to a slot, and none
    // longer (in whole blocks) than the quiet the tail still waits for:
    // a tail costs few requests, and little processing past its end.
    const int block = layout.blockSize;
    const auto blocksOf = [block](sf_count_t frames) {
        return (frames + block - 1) / block * block;
    };
    int chunk = std::min(block * std::max(1, 8192 / block), layout.slotFrames);
    for (; owed > 0 || tail.wanted() > 0; chunk = std::min(2 * chunk, layout.slotFrames)) {
        if (plugin.stopAsked()) {
            error = "interrupted";
            return false;
        }
        const sf_count_t quiet = tail.quietMissing();
        const sf_count_t most =
            std::min(owed + tail.wanted(), quiet > 0 ? blocksOf(owed + quiet) : SF_COUNT_MAX);
        const int frames = notes.fit(static_cast<int>(std::min<sf_count_t>(chunk, most)), block);
        for (int c = 0; c < layout.inPlanes; ++c) {  // the plug-in may have written there
            std::fill_n(plugin.inputPlane(0, c), frames, 0.0f);
        }
        int slot = 0;
        if (!plugin.submit(0, frames, notes.take(frames)) || !plugin.collect(slot)) {
            error = plugin.error();
            return false;
        }
        if (slot != 0) {
            error = "the plug-in's process answered out of turn while processing";
            return false;
        }
        const int padding = static_cast<int>(std::min<sf_count_t>(owed, frames));
        const int dropped = static_cast<int>(std::min<sf_count_t>(skip, padding));
        owed -= padding;
        skip -= dropped;
        if ((dropped < padding && !write(from(dropped), padding - dropped)) ||
            (padding < frames && !tail.take(from(padding), frames - padding, write))) {
            return false;
        }
    }
    return true;
}

// What the stream leaves to say once it is done: notes left out, samples
// the plug-in did not write, a tail cut at its limit.
void sayWhatWasLost(const RenderOptions& options, const BridgedPlugin& plugin,
                    const MidiFeed& notes, const Tail& tail, RenderReport& report) {
    if (notes.droppedEvents() > 0) {
        report.warnings.push_back(counted(notes.droppedEvents(), "MIDI event") + " of " +
                                  options.midi + " left out: more than " +
                                  std::to_string(kMostChunkEvents) + " fell in one block");
    }
    if (plugin.unwritten() > 0) {
        report.warnings.push_back(
            "the plug-in left " + counted(plugin.unwritten(), "output sample") +
            " unwritten, the first in channel " + std::to_string(plugin.firstUnwrittenPlane() + 1) +
            "; they are silence");
    }
    if (tail.cut()) {
        report.warnings.push_back(
            "the plug-in still sounded " + std::to_string(Tail::kMostSeconds) +
            " s after the input's end; its tail is cut there (--tail SECONDS chooses its length)");
    }
}

}  // namespace

bool stream(const RenderOptions& options, const StreamLayout& layout, StreamIo& io, MidiFeed& notes,
            BridgedPlugin& plugin, const Plan& plan, sf_count_t& done, Alignment& alignment,
            RenderReport& report, std::string& error) {
    plugin.clearUnwritten();
    const int rate = io.source.rate();
    std::int64_t reported = 0;
    sf_count_t latency = 0;
    const auto settle = [&] {
        reported = plugin.latency();
        latency = settleLatency(options, plugin, rate, alignment, report);
        return latency;
    };
    std::optional<sf_count_t> skip;
    if (!streamInput(io, notes, plugin, layout, settle, skip, done, error) ||
        !io.sink.finish(&error)) {
        return false;
    }
    // An input that ended as the tool was told to stop may have ended for
    // that alone.
    if (plugin.stopAsked()) {
        error = "interrupted";
        return false;
    }
    if (!skip) {  // the input was empty
        skip = settle();
    }
    if (plugin.latency() != reported) {
        report.warnings.push_back(
            "the plug-in's latency changed from " + counted(reported, "frame") + " to " +
            std::to_string(plugin.latency()) + " during the render; " +
            (alignment.compensated ? "the first was compensated" : "neither was compensated"));
    }
    Tail tail(Tail::fixedLength(options.tail, plan.tailSize, rate), rate, plan.outChannels);
    const Tail::Write write = [&](const float* const* planes, int frames) {
        done += frames;
        return io.after(planes, frames);
    };
    if (!renderPastTheEnd(plugin, layout, notes, notes.remaining() + latency, *skip, tail, write,
                          error)) {
        return false;
    }
    alignment.tail = tail.kept();
    sayWhatWasLost(options, plugin, notes, tail, report);
    return true;
}

}  // namespace ostrel
