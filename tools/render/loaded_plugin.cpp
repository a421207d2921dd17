// A plug-in kept in its bridge between renders of planes in memory. Its
// instances are made as a render needs them (one per channel for a plug-in
// of one input and one output), each given the state of the first; the
// stream stays open between renders, so that a render can go on where the
// last one left the plug-in, and is suspended and resumed for one that
// starts afresh.
#include "ostrel/render/loaded_plugin.h"

#include <unistd.h>

#include <algorithm>

#include "ostrel/host/binary_format.h"
#include "ostrel/host/bridge_kinds.h"
#include "ostrel/tool/text.h"
#include "render_stages.h"

namespace ostrel {

namespace {

// The rate and block size instances are made with before the first render.
constexpr int kFirstRate = 44100;
constexpr int kFirstBlock = 512;

// How messages name the notes of a render's list of events.
constexpr const char* kEventsGiven = "the events given";

bool sameLayout(const StreamLayout& a, const StreamLayout& b) {
    return a.slots == b.slots && a.slotFrames == b.slotFrames && a.blockSize == b.blockSize &&
           a.inPlanes == b.inPlanes && a.outPlanes == b.outPlanes && a.entry == b.entry &&
           a.inputs == b.inputs && a.outputs == b.outputs;
}

// Planes in memory as a stream's source.
class PlanesSource : public StreamSource {
public:
    explicit PlanesSource(const Planes& in) : in(in) {}
    int channels() const override { return static_cast<int>(in.planes.size()); }
    int rate() const override { return in.rate; }
    sf_count_t read(float* const* planes, sf_count_t frames) override {
        const sf_count_t n = std::min(frames, in.frames - at);
        for (std::size_t c = 0; c < in.planes.size(); ++c) {
            std::copy_n(in.planes[c] + at, n, planes[c]);
        }
        at += n;
        return n;
    }
    std::string error() const override { return ""; }
    sf_count_t declaredFrames() const override { return in.frames; }

private:
    const Planes& in;
    sf_count_t at = 0;
};

// Planes in memory as a stream's sink: every chunk copied out of the ring
// as it comes back, and what is not sound counted.
class PlanesSink : public StreamSink {
public:
    PlanesSink(const BridgedPlugin& plugin, int channels, sf_count_t expected,
               std::vector<std::vector<float>>& out)
        : plugin(plugin), out(out), planes(static_cast<std::size_t>(channels)) {
        out.assign(static_cast<std::size_t>(channels), {});
        for (std::vector<float>& plane : out) {
            plane.reserve(static_cast<std::size_t>(expected));
        }
    }
    void push(int slot, int first, int frames) override {
        for (std::size_t c = 0; c < planes.size(); ++c) {
            planes[c] = plugin.outputPlane(slot, static_cast<int>(c)) + first;
        }
        append(planes.data(), frames);
    }
    bool isFree(int) override { return true; }
    bool waitFree(int) override { return true; }
    bool failed(std::string&) override { return false; }
    bool finish(std::string*) override { return true; }
    bool append(const float* const* from, int frames) {
        sound.scan(from, static_cast<int>(out.size()), frames);
        for (std::size_t c = 0; c < out.size(); ++c) {
            out[c].insert(out[c].end(), from[c], from[c] + frames);
        }
        return true;
    }
    const SoundCounts& counts() const { return sound.counts(); }

private:
    const BridgedPlugin& plugin;
    std::vector<std::vector<float>>& out;
    std::vector<const float*> planes;
    SoundWatch sound;
};

}  // namespace

LoadedPlugin::LoadedPlugin() = default;

LoadedPlugin::~LoadedPlugin() {
    if (ready()) {
        close();
    }
}

void LoadedPlugin::stopWhen(std::function<bool()> asked) {
    stop = std::move(asked);
    if (bridge != nullptr) {
        bridge->stopWhen(stop);
    }
}

bool LoadedPlugin::fail(RenderFault kind, const std::string& why) {
    faultKind = kind;
    failure = why;
    return false;
}

bool LoadedPlugin::failed() { return fail(faultOf(*bridge), bridge->error()); }

bool LoadedPlugin::ready() const { return bridge != nullptr && bridge->ready(); }

int LoadedPlugin::strays() const { return bridge != nullptr ? bridge->strays() : 0; }

bool LoadedPlugin::usable() {
    if (ready()) {
        faultKind = RenderFault::none;
        failure.clear();
        return true;
    }
    const std::string why = bridge != nullptr && !bridge->error().empty()
                                ? ": it failed earlier (" + bridge->error() + ")"
                                : "";
    return fail(RenderFault::other, "the plug-in is closed" + why);
}

bool LoadedPlugin::load(const std::string& where, int seconds) {
    path = where;
    timeout = seconds;
    kind = binaryPlatform(path);
    bridge = std::make_unique<BridgedPlugin>();
    bridge->stopWhen(stop);
    BridgeLaunch launch;
    std::string error;
    if (!bridgeFor(path, "", "rendering", launch, error)) {
        return fail(RenderFault::other, error);
    }
    if (!bridge->start(launch, path, timeout) ||
        !bridge->create(1, static_cast<float>(kFirstRate), kFirstBlock, record)) {
        return failed();
    }
    rate = kFirstRate;
    blockSize = kFirstBlock;
    // A record the tools cannot drive: the plug-in's life is ended at once.
    const auto refuse = [this](const std::string& why) {
        bridge->finish();
        return fail(RenderFault::refused, why);
    };
    Entry entry = Entry::replacing;
    if (!drivableRecord(path, record, error)) {
        return refuse(error);
    }
    if (!chooseEntry(record.asRecord(), false, entry, error)) {
        return refuse(path + ": " + error);
    }
    return true;
}

bool LoadedPlugin::facts(PluginFacts& facts) {
    if (!usable()) {
        return false;
    }
    // Before its first render, the latency it reports after a block of
    // silence, as the renderer's listing measures it.
    if (!measured && !measureLatency(record, false, blockSize, *bridge, latency)) {
        return failed();
    }
    measured = true;
    facts.path = path;
    facts.kind = kind;
    facts.entry = bridge->entryName();
    facts.record = record;
    facts.flags = flagNames(record.flags);
    facts.latency = latency;
    facts.instrument = (record.flags & effFlagsIsSynth) != 0;
    return true;
}

bool LoadedPlugin::parameter(std::int32_t index, ParameterFacts& p) {
    std::string fault;
    p.index = index;
    if (!usable()) {
        return false;
    }
    return (bridge->text(0, effGetParamName, index, kParameterTextSize, p.name, fault) &&
            bridge->parameter(0, index, p.value) &&
            bridge->text(0, effGetParamDisplay, index, kParameterTextSize, p.display, fault) &&
            bridge->text(0, effGetParamLabel, index, kParameterTextSize, p.label, fault)) ||
           failed();
}

bool LoadedPlugin::parameters(std::vector<ParameterFacts>& all) {
    all.assign(static_cast<std::size_t>(record.numParams), {});
    for (std::int32_t i = 0; i < record.numParams; ++i) {
        if (!parameter(i, all[static_cast<std::size_t>(i)])) {
            return false;
        }
    }
    return true;
}

bool LoadedPlugin::find(const std::string& key, std::int32_t& index) {
    if (!usable()) {
        return false;
    }
    RenderReport report;
    std::string error;
    index = parameterIndex(*bridge, record.numParams, {key, ""}, path, report, error);
    return index >= 0 || (report.usage ? fail(RenderFault::value, error) : failed());
}

RenderOptions LoadedPlugin::optionsFor(const PlanesRender& how) const {
    RenderOptions options;
    options.plugin = path;
    options.timeout = timeout;
    options.blockSize = how.blockSize;
    options.tail = how.tail;
    options.keepLatency = !how.compensateLatency;
    options.midi = !how.midiFile.empty() ? how.midiFile : how.events.empty() ? "" : kEventsGiven;
    options.script = true;
    return options;
}

// The program and the parameters are set as the renderer sets them, in
// every instance there is.
bool LoadedPlugin::set(const ParameterSetting& setting, RenderReport& report) {
    if (!usable()) {
        return false;
    }
    if (!record.hasSetParameter) {
        return fail(RenderFault::refused,
                    path + ": the record's setParameter entry is null, so no parameter can be set");
    }
    // A value looked for on the display moves the parameter while it is
    // looked for: one that is not found leaves it as it was.
    std::int32_t index = 0;
    float before = 0.0f;
    if (!find(setting.name, index) || (!bridge->parameter(0, index, before) && !failed())) {
        return false;
    }
    RenderOptions options = optionsFor({});
    options.parameters = {setting};
    Plan plan;
    plan.instances = bridge->instances();
    std::string error;
    if (!setChoices(options, record, plan, *bridge, report, error)) {
        if (!report.usage) {
            return failed();
        }
        return (bridge->setParameter(0, index, before) || failed()) &&
               fail(RenderFault::value, error);
    }
    return true;
}

bool LoadedPlugin::selectProgram(const std::string& program, RenderReport& report) {
    if (!usable()) {
        return false;
    }
    RenderOptions options = optionsFor({});
    options.program = program;
    Plan plan;
    plan.instances = bridge->instances();
    std::string error;
    if (!setChoices(options, record, plan, *bridge, report, error)) {
        return report.usage ? fail(RenderFault::value, error) : failed();
    }
    return true;
}

bool LoadedPlugin::programNames(std::vector<std::string>& names) {
    names.clear();
    return usable() && (ostrel::programNames(record, *bridge, names) || failed());
}

bool LoadedPlugin::program(std::int32_t& current) {
    std::intptr_t answer = 0;
    if (!usable()) {
        return false;
    }
    if (record.numPrograms > 0 && !bridge->dispatch(0, effGetProgram, 0, 0, 0.0f, answer)) {
        return failed();
    }
    current = record.numPrograms > 0 ? static_cast<std::int32_t>(answer) : -1;
    return true;
}

bool LoadedPlugin::state(PluginState& state) {
    return usable() && (readState(record, *bridge, state) || failed());
}

bool LoadedPlugin::close() {
    if (!ready()) {
        return false;
    }
    streaming.reset();  // effClose suspends what is resumed
    return bridge->finish() || failed();
}

// ---- a render's stages -------------------------------------------------------------

// The instances and channels for audio of `channels` channels, and the
// output channels: as asked, or as many as the audio has where the plug-in
// gives that many, else all it gives.
bool LoadedPlugin::planFor(int channels, const PlanesRender& how, Plan& plan) {
    if (!planChannels(channels, record, plan)) {
        return fail(RenderFault::value,
                    "the audio has " + counted(channels, "channel") + ", but " + path + " takes " +
                        counted(record.numInputs, "input") + "; give it at most " +
                        std::to_string(record.numInputs) + " (some of them, or a mix)");
    }
    if (how.channels && (*how.channels < 1 || *how.channels > plan.available)) {
        return fail(RenderFault::value, "channels=" + std::to_string(*how.channels) + ": " + path +
                                            " gives " + counted(plan.available, "output channel") +
                                            " here");
    }
    plan.outChannels = how.channels                                  ? *how.channels
                       : channels >= 1 && plan.available >= channels ? channels
                                                                     : plan.available;
    plan.record = record;
    std::string error;
    return chooseEntry(record.asRecord(), false, plan.entry, error) ||
           fail(RenderFault::refused, path + ": " + error);
}

// Every instance at the render's rate and block size; they are suspended
// for it, as hosts change them.
bool LoadedPlugin::tune(int wantedRate, int wantedBlock) {
    if (wantedRate == rate && wantedBlock == blockSize) {
        return true;
    }
    if (!endStream()) {
        return false;
    }
    std::intptr_t answer = 0;
    for (int k = 0; k < bridge->instances(); ++k) {
        if (!bridge->dispatch(k, effSetSampleRate, 0, 0, static_cast<float>(wantedRate), answer) ||
            !bridge->dispatch(k, effSetBlockSize, 0, wantedBlock, 0.0f, answer)) {
            return failed();
        }
    }
    rate = wantedRate;
    blockSize = wantedBlock;
    return true;
}

// As many instances as the plan has, each with the state of the first: a
// different number are made afresh.
bool LoadedPlugin::instancesFor(const Plan& plan) {
    if (bridge->instances() == plan.instances) {
        return true;
    }
    PluginState first;
    RecordInfo made;
    if (!endStream() || !readState(record, *bridge, first) || !bridge->closeInstances() ||
        !bridge->create(plan.instances, static_cast<float>(rate), blockSize, made) ||
        !giveState(first, record, 0, plan.instances, *bridge)) {
        return failed();
    }
    return true;
}

bool LoadedPlugin::notesFor(const PlanesRender& how, int audioRate, const RenderOptions& options,
                            Plan& plan, MidiFeed& notes, RenderReport& report) {
    std::string error;
    if ((!how.midiFile.empty() && !notes.read(how.midiFile, audioRate, error)) ||
        (how.midiFile.empty() && !notes.take(how.events, audioRate, error))) {
        return fail(RenderFault::value, error);
    }
    if (!settleEvents(options, record, *bridge, plan, report, error)) {
        return failed();
    }
    if (!plan.takesEvents) {
        notes.forget();
    }
    return true;
}

bool LoadedPlugin::openStream(const StreamLayout& layout, bool reset) {
    if (streaming != nullptr && sameLayout(*streaming, layout)) {
        return !reset || bridge->restartStream() || failed();
    }
    if (!endStream()) {
        return false;
    }
    if (streaming == nullptr) {
        if (!bridge->startStream(layout)) {
            return failed();
        }
        streaming = std::make_unique<StreamLayout>(layout);
    }
    return true;
}

bool LoadedPlugin::endStream() {
    if (streaming == nullptr) {
        return true;
    }
    streaming.reset();
    return bridge->endStream() || failed();
}

bool LoadedPlugin::render(const Planes& in, const PlanesRender& how,
                          std::vector<std::vector<float>>& out, RenderReport& report) {
    out.clear();
    const RenderOptions options = optionsFor(how);
    const int channels = static_cast<int>(in.planes.size());
    Plan plan;
    MidiFeed notes;
    if (!usable() || !planFor(channels, how, plan) || !tune(in.rate, how.blockSize) ||
        !instancesFor(plan) || !notesFor(how, in.rate, options, plan, notes, report) ||
        (!how.tail && !askTailSize(record, *bridge, plan) && !failed())) {
        return false;
    }
    const StreamLayout layout = layoutFor(plan, channels, how.blockSize);
    if (!openStream(layout, how.reset)) {
        return false;
    }
    PlanesSource source(in);
    PlanesSink sink(*bridge, plan.outChannels, in.frames, out);
    StreamIo io{source, sink,
                [&](const float* const* planes, int frames) { return sink.append(planes, frames); },
                nullptr, false};
    sf_count_t done = 0;
    Alignment alignment;
    std::string error;
    if (!stream(options, layout, io, notes, *bridge, plan, done, alignment, report, error)) {
        // Stopped with the bridge in step: the plug-in starts afresh next time.
        if (ready() && bridge->stopAsked()) {
            endStream();
            return fail(RenderFault::interrupted, error);
        }
        return ready() ? fail(RenderFault::other, error) : failed();
    }
    latency = bridge->latency();
    measured = true;
    if (sink.counts().nans + sink.counts().infinite > 0) {
        report.warnings.push_back(notSound(sink.counts()) + "; returned as they are");
    }
    return true;
}

}  // namespace ostrel
