// A plug-in loaded once and kept in its process, for programs that hold
// audio in memory (the Python module): what it says of itself, its
// parameters and programs, set by the renderer's rules for values, and
// planes of samples rendered through it as the renderer renders a file
// (its latency taken off, the tail asked for, MIDI events at their frames),
// by the renderer's own stages, in the same bridge.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ostrel/host/bridge.h"
#include "ostrel/render/render.h"

namespace ostrel {

struct Plan;
class MidiFeed;

// What the plug-in says of itself.
struct PluginFacts {
    std::string path;
    std::string kind;   // its binary kind ("Linux x86_64", "32-bit Windows")
    std::string entry;  // the entry its library was created through
    RecordInfo record;
    std::vector<std::string> flags;  // the record's flags by name
    // Frames by which its output lags its input, as it reports once it has
    // processed (the last stream's, or a block of silence's); none without
    // an entry to process with.
    std::optional<std::int64_t> latency;
    bool instrument = false;  // isSynth: it sounds from the notes it is sent
};

struct ParameterFacts {
    std::int32_t index = 0;
    std::string name, display, label;
    float value = 0.0f;  // its own value, from 0 to 1
};

// A MIDI message at its time from the audio's start.
struct TimedMessage {
    double seconds = 0.0;
    std::vector<unsigned char> bytes;  // a channel's message: 2 or 3 bytes, status first
};

// Audio in memory: one plane of `frames` samples per channel (none: no
// audio in, the inputs hear silence).
struct Planes {
    std::vector<const float*> planes;
    sf_count_t frames = 0;
    int rate = 44100;
};

// How planes are rendered.
struct PlanesRender {
    int blockSize = 512;
    std::optional<double> tail = 0.0;  // seconds past the end; none: as long as it sounds
    bool compensateLatency = true;
    // The output channels: the plug-in's first N; none: as many as the
    // audio has where the plug-in gives that many, else all it gives.
    std::optional<int> channels;
    // From a reset plug-in (suspended and resumed), or on from where the
    // last render left it.
    bool reset = true;
    std::string midiFile;              // a Standard MIDI File's notes, or
    std::vector<TimedMessage> events;  // these
};

class LoadedPlugin {
public:
    LoadedPlugin();
    ~LoadedPlugin();
    LoadedPlugin(const LoadedPlugin&) = delete;
    LoadedPlugin& operator=(const LoadedPlugin&) = delete;

    // The plug-in at `path`, started in the bridge of its binary kind; each
    // step may take `timeout` seconds (0: no limit).
    bool load(const std::string& path, int timeout);
    // A stop the caller can ask for (see BridgedPlugin::stopWhen).
    void stopWhen(std::function<bool()> asked);

    bool facts(PluginFacts& facts);
    bool parameters(std::vector<ParameterFacts>& all);
    // The index of the parameter `key` names: its index in digits, or its
    // name.
    bool find(const std::string& key, std::int32_t& index);
    bool parameter(std::int32_t index, ParameterFacts& facts);
    // A parameter set in every instance, by name or index, to its own value
    // (a number from 0 to 1) or to a value as it shows it ("-6dB", "on");
    // what it did not take is a warning in `report`.
    bool set(const ParameterSetting& setting, RenderReport& report);
    bool programNames(std::vector<std::string>& names);
    bool program(std::int32_t& current);
    // A program selected in every instance, by index or by name.
    bool selectProgram(const std::string& program, RenderReport& report);
    // Its state, as the renderer keeps it.
    bool state(PluginState& state);

    // `in` through the plug-in into `out`, one plane per output channel;
    // what is not as asked is a warning in `report`.
    bool render(const Planes& in, const PlanesRender& how, std::vector<std::vector<float>>& out,
                RenderReport& report);

    // Ends the plug-in's life: effClose, the library unloaded, the process
    // ended. Answers whether it went without a fault.
    bool close();
    bool ready() const;
    RenderFault fault() const { return faultKind; }
    const std::string& error() const { return failure; }
    // The notes of its process's end: processes of its own that were ended.
    int strays() const;

private:
    struct Stream;
    bool fail(RenderFault kind, const std::string& why);
    bool failed();  // the bridge's failure, as this one's
    bool usable();
    RenderOptions optionsFor(const PlanesRender& how) const;
    bool planFor(int channels, const PlanesRender& how, Plan& plan);
    bool tune(int rate, int blockSize);
    bool instancesFor(const Plan& plan);
    bool notesFor(const PlanesRender& how, int rate, const RenderOptions& options, Plan& plan,
                  MidiFeed& notes, RenderReport& report);
    bool openStream(const StreamLayout& layout, bool reset);
    bool endStream();

    std::string path;
    std::string kind;
    int timeout = 60;
    std::unique_ptr<BridgedPlugin> bridge;
    RecordInfo record;
    int rate = 44100;
    int blockSize = 512;
    std::unique_ptr<StreamLayout> streaming;  // the open stream's layout, if one is open
    std::optional<std::int64_t> latency;      // as the plug-in last reported it
    bool measured = false;                    // the latency is known
    std::function<bool()> stop;
    RenderFault faultKind = RenderFault::none;
    std::string failure;
};

}  // namespace ostrel
