// --list: the plug-in described, gathered whole before a line is printed,
// so that a plug-in that fails halfway gives an error, never a list cut
// short. Every text that came from the plug-in is shown safely.
#include <cstdio>

#include "ostrel/audio/file_types.h"
#include "ostrel/host/binary_format.h"
#include "ostrel/tool/text.h"
#include "render_stages.h"

namespace ostrel {

namespace {

// Joins the names flagNames gives for `flags` with single spaces, for example two flags as "A B";
// when it gives none the text is "none" rather than empty.
std::string flagsText(std::int32_t flags) {
    std::string text;
    for (const std::string& name : flagNames(flags)) {
        text += (text.empty() ? "" : " ") + name;
    }
    return text.empty() ? "none" : text;
}

// A text longer than the interface allows, marked so.
std::string marked(const std::string& text, std::size_t allowed) {
    // The allowed sizes count a terminating zero, so with `allowed` 8 a 7-character text passes
    // unmarked, while an 8-character one gets "longer than the 7 characters allowed".
    return safeText(text) +
           (text.size() + 1 > allowed
                ? "  [longer than the " + std::to_string(allowed - 1) + " characters allowed]"
                : "");
}

// One parameter: its name, value and display, and what it displays at 0,
// 0.5 and 1 (the value is set back after).
bool describeParameter(BridgedPlugin& plugin, std::int32_t i, std::string& line) {
    // Reads the name, the current value, the display and the label first; any bridge call that
    // fails returns false, and the caller takes the message from plugin.error().
    std::string name, display, label, fault, ends;
    float value = 0.0f;
    if (!plugin.text(0, effGetParamName, i, kParameterTextSize, name, fault) ||
        !plugin.parameter(0, i, value) ||
        !plugin.text(0, effGetParamDisplay, i, kParameterTextSize, display, fault) ||
        !plugin.text(0, effGetParamLabel, i, kParameterTextSize, label, fault)) {
        return false;
    }
    for (float at : {0.0f, 0.5f, 1.0f}) {
        std::string shown;
        if (!plugin.setParameter(0, i, at) ||
            !plugin.text(0, effGetParamDisplay, i, kParameterTextSize, shown, fault)) {
            return false;
        }
        // Builds `0: "..", 0.5: "..", 1: ".."`. The exact float comparisons hold because `at` only
        // takes these three literal values.
        ends += std::string(ends.empty() ? "" : ", ") +
                (at == 0.0f   ? "0"
                 : at == 1.0f ? "1"
                              : "0.5") +
                ": \"" + safeText(shown) + "\"";
    }
    if (!plugin.setParameter(0, i, value)) {
        return false;
    }
    // Makes a line such as `  3  name 0.500000 = "display" label  (ends)`; snprintf cuts anything
    // past 511 characters.
    char text[512];
    std::snprintf(text, sizeof text, "  %d  %s %f = \"%s\" %s  (%s)", i,
                  marked(name, kParameterTextSize).c_str(), static_cast<double>(value),
                  safeText(display).c_str(), safeText(label).c_str(), ends.c_str());
    line = text;
    return true;
}

// The latency as a render meets it, in words. Empty for a plug-in without
// an entry to process with.
bool latencyText(const RenderOptions& options, const RecordInfo& r, BridgedPlugin& plugin,
                 std::string& text) {
    // measureLatency leaves `latency` empty when the plug-in has no entry to process with. `text`
    // is then untouched, and the caller's default wording stands.
    std::optional<std::int64_t> latency;
    if (!measureLatency(r, options.accumulating, options.blockSize, plugin, latency)) {
        return false;
    }
    if (latency) {
        text = *latency == 0 ? "none" : counted(*latency, "frame") + ", compensated in renders";
    }
    return true;
}

// What the plug-in says of its tail, where its revision has the request.
bool tailText(const RecordInfo& r, BridgedPlugin& plugin, std::string& text) {
    // Below revision 2 the request is not sent, so `frames` stays 0 and reads as "not said". An
    // answer of 1 means no tail, above 1 a count of frames, and 0 or less "not said".
    std::intptr_t frames = 0;
    if (r.revision >= 2 && !plugin.dispatch(0, effGetTailSize, 0, 0, 0.0f, frames)) {
        return false;
    }
    text = frames == 1  ? "none"
           : frames > 1 ? counted(frames, "frame")
                        : "not said (a render goes on while the output sounds)";
    return true;
}

// The programs and the parameters, as --list shows them.
bool describeSettings(const RecordInfo& r, BridgedPlugin& plugin, std::string& listing) {
    auto add = [&](const std::string& text) { listing += text + "\n"; };
    // The program count is written before the names are asked for; programNames decides how many
    // it returns.
    add("programs    " + std::to_string(r.numPrograms));
    std::vector<std::string> names;
    if (!programNames(r, plugin, names)) {
        return false;
    }
    for (std::size_t p = 0; p < names.size(); ++p) {
        add("  " + std::to_string(p) + "  " + marked(names[p], kProgramNameSize));
    }
    add("parameters  " + std::to_string(r.numParams) +
        (r.numParams > 0 ? " (each also as it shows at 0, 0.5 and 1)" : ""));
    for (std::int32_t i = 0; i < r.numParams; ++i) {
        std::string line;
        if (!describeParameter(plugin, i, line)) {
            return false;
        }
        add(line);
    }
    return true;
}

// Runs the same order a render uses: start the bridge, create one instance at 44100 Hz with
// 512-frame blocks, reject absurd counts, then apply --load-state, --program and --param. The
// listing therefore shows the plug-in as a render would meet it.
bool describe(const RenderOptions& options, BridgedPlugin& plugin, std::string& listing,
              RenderReport& report, std::string& error) {
    RecordInfo r;
    if (!startBridge(options, plugin, error)) {
        return false;
    }
    if (!plugin.create(1, 44100.0f, 512, r)) {
        error = plugin.error();
        return false;
    }
    const std::string absurd = absurdCounts(r.asRecord());
    if (!absurd.empty()) {
        error = options.plugin + ": " + absurd;
        return false;
    }
    Plan one;
    if ((!options.loadState.empty() && !loadState(options, r, one, plugin, report, error)) ||
        !setChoices(options, r, one, plugin, report, error)) {
        return false;
    }
    auto add = [&](const std::string& text) { listing += text + "\n"; };
    add("plug-in     " + safeText(options.plugin) + " (entry " + plugin.entryName() + ")");
    add("identifier  " + safeText(fourCharText(r.uniqueID)) + " (" +
        hexText(static_cast<std::uint32_t>(r.uniqueID)) + "), version " +
        std::to_string(r.version));
    add("channels    " + std::to_string(r.numInputs) + " in, " + std::to_string(r.numOutputs) +
        " out");
    add("flags       " + flagsText(r.flags));
    // Settings are gathered here but appended after the latency and tail lines, so the header
    // block comes first in the output.
    std::string settings, tail;
    if (!describeSettings(r, plugin, settings) || !tailText(r, plugin, tail)) {
        error = plugin.error();
        return false;
    }
    // Processing comes last: a plug-in that fails at it still gets its
    // description, with the failure where the latency would be.
    std::string latency = "not measured: no processing entry";
    // If processing fails, `latency` keeps its default and the line shows the bridge's error
    // instead.
    const bool measured = latencyText(options, r, plugin, latency);
    add("latency     " + (measured ? latency : "not measured: " + safeText(plugin.error())));
    add("tail        " + tail);
    listing += settings;
    // finish is called only after a measurement that succeeded; if finish fails, the whole listing
    // fails.
    if (measured && !plugin.finish()) {
        error = plugin.error();
        return false;
    }
    return true;
}

}  // namespace

// Plans every input and output the record declares. With no usable entry it answers true and
// leaves `latency` empty. Otherwise it opens a stream, submits and collects one block of
// `blockSize` frames, and ends the stream before reading the latency the plug-in reported. A
// failure in any of these steps answers false.
bool measureLatency(const RecordInfo& r, bool accumulating, int blockSize, BridgedPlugin& plugin,
                    std::optional<std::int64_t>& latency) {
    Plan plan;
    plan.inputs = r.numInputs;
    plan.outputs = plan.outChannels = r.numOutputs;
    std::string unused;
    latency.reset();
    if (!chooseEntry(r.asRecord(), accumulating, plan.entry, unused)) {
        return true;
    }
    int slot = 0;
    if (!plugin.startStream(layoutFor(plan, r.numInputs, blockSize)) ||
        !plugin.submit(0, blockSize) || !plugin.collect(slot) || !plugin.endStream()) {
        return false;
    }
    latency = plugin.latency();
    return true;
}

// Prints only after describe has gathered the whole listing, so a failure prints nothing.
bool listPlugin(const RenderOptions& options, RenderReport& report, std::string& error) {
    BridgedPlugin plugin;
    std::string listing;
    if (!describe(options, plugin, listing, report, error)) {
        return false;
    }
    std::fputs(listing.c_str(), stdout);
    return true;
}

// Prints one row per type: the name padded to 8, the extra extensions joined by commas (or "-"
// when there are none) padded to 12, then the description, noting types that cannot be written
// into a pipe.
void listFileTypes() {
    for (const FileType& type : fileTypes()) {
        std::string also;
        for (const std::string& extension : type.also) {
            also += (also.empty() ? "" : ",") + extension;
        }
        std::printf("%-8s %-12s %s%s\n", type.name.c_str(), also.empty() ? "-" : also.c_str(),
                    type.description.c_str(), type.pipes ? "" : " (not into a pipe)");
    }
}

}  // namespace ostrel
