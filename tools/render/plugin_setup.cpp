// The plug-in set up for a render: started in its bridge, its record
// judged, its instances planned, its program and parameters set, and read
// back, so that a value the plug-in did not take is said.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "ostrel/render/parameter_values.h"
#include "ostrel/tool/text.h"
#include "render_stages.h"

namespace ostrel {

namespace {

// A parameter value as messages show it: "1.0", "0.25".
std::string valueText(float value) {
    char text[32];
    // Whole numbers below a million print with one decimal, as in "1.0". Others go through "%g":
    // 0.25 gives "0.25", and infinity fails the bound and prints "inf".
    std::snprintf(text, sizeof text,
                  value == std::floor(value) && std::fabs(value) < 1e6f ? "%.1f" : "%g",
                  static_cast<double>(value));
    return text;
}

}  // namespace

bool drivableRecord(const std::string& plugin, const RecordInfo& info, std::string& error) {
    const AEffect r = info.asRecord();
    // Absurd counts are checked first. Only then is a record with no outputs refused.
    const std::string absurd = absurdCounts(r);
    if (!absurd.empty()) {
        error = plugin + ": " + absurd;
        return false;
    }
    if (r.numOutputs == 0) {
        error = plugin + ": numOutputs is 0: the plug-in makes no audio to write";
        return false;
    }
    return true;
}

bool planChannels(int fileChannels, const RecordInfo& info, Plan& plan) {
    plan.inputs = info.numInputs;
    plan.outputs = info.numOutputs;
    // A mono-in, mono-out plug-in given a multichannel file runs one instance per channel. A
    // stereo file then plans 2 instances and 2 available channels, while a 2-in, 2-out plug-in
    // plans 1 instance with 2 available.
    plan.perChannel = fileChannels > 1 && info.numInputs == 1 && info.numOutputs == 1;
    plan.instances = plan.perChannel ? fileChannels : 1;
    plan.available = plan.perChannel ? fileChannels : info.numOutputs;
    // The plan is filled in even when this returns false. It fails when the file has more channels
    // than the plug-in has inputs, for example 6 channels into 2 inputs, unless the plug-in takes
    // no input at all.
    return plan.perChannel || fileChannels <= 1 || fileChannels <= info.numInputs ||
           info.numInputs == 0;
}

namespace {

// A record the renderer can drive, or an error naming what makes it
// unusable.
bool usableRecord(const RenderOptions& options, const RecordInfo& info, RenderReport& report,
                  std::string& error) {
    if (!drivableRecord(options.plugin, info, error)) {
        return false;
    }
    const AEffect r = info.asRecord();
    // --param drives parameters through the record's setParameter entry, so a null entry makes any
    // --param unusable from the start.
    if (!options.parameters.empty() && r.setParameter == nullptr) {
        return misuse(report, error,
                      options.plugin +
                          ": the record's setParameter entry is null, so --param cannot be used");
    }
    return true;
}

bool makePlan(const RenderOptions& options, const std::string& input, int fileChannels,
              const RecordInfo& info, Plan& plan, RenderReport& report, std::string& error) {
    if (!planChannels(fileChannels, info, plan)) {
        const std::string takes = options.plugin + " takes " + counted(info.numInputs, "input");
        // A channel count that --remix produced goes through misuse. A count that came straight
        // from the file is a plain failure, with a hint to use --remix.
        if (!options.source.remix.empty()) {
            return misuse(report, error,
                          "--remix '" + options.source.remix.notation() + "' gives " +
                              counted(fileChannels, "channel") + ", but " + takes);
        }
        error = input + " has " + counted(fileChannels, "channel") + " but " + takes +
                "; choose them with --remix ('1 2': the first two; '-': all mixed into one)";
        return false;
    }
    if (options.channels && *options.channels > plan.available) {
        return misuse(report, error,
                      "--channels " + std::to_string(*options.channels) + ": " + options.plugin +
                          " gives " + counted(plan.available, "output channel") + " here");
    }
    // Without --channels, every available channel is written.
    plan.outChannels = options.channels ? *options.channels : plan.available;
    if (!chooseEntry(info.asRecord(), options.accumulating, plan.entry, error)) {
        error = options.plugin + ": " + error;
        // Under --accumulating, failing to choose an entry goes through misuse with advice to drop
        // the flag. Otherwise it is a plain failure.
        return options.accumulating ? misuse(report, error, error + "; leave out --accumulating")
                                    : false;
    }
    return true;
}

}  // namespace

std::int32_t parameterIndex(BridgedPlugin& plugin, std::int32_t count,
                            const ParameterSetting& setting, const std::string& pluginPath,
                            RenderReport& report, std::string& error) {
    // A name of digits only is an index. Fewer than ten digits keeps it within int32, at most
    // 999,999,999.
    if (setting.name.find_first_not_of("0123456789") == std::string::npos) {
        const long index = std::strtol(setting.name.c_str(), nullptr, 10);
        if (setting.name.size() < 10 && index < count) {
            return static_cast<std::int32_t>(index);
        }
        misuse(report, error,
               pluginPath + " has " + counted(count, "parameter") + "; there is no parameter " +
                   setting.name);
        return -1;
    }
    std::vector<std::int32_t> matches;
    std::string names;
    // Every parameter's name is asked for, both to find matches and to list all names in the
    // error. Names are compared exactly, so the match is case sensitive.
    for (std::int32_t i = 0; i < count; ++i) {
        std::string name, fault;
        if (!plugin.text(0, effGetParamName, i, kParameterTextSize, name, fault)) {
            error = plugin.error();
            return -1;
        }
        if (name == setting.name) {
            matches.push_back(i);
        }
        names += (names.empty() ? "" : ", ") + safeText(name);
    }
    if (matches.size() == 1) {
        return matches[0];
    }
    // No match lists every name; several matches list their indices and ask for one of them.
    if (matches.empty()) {
        misuse(report, error,
               pluginPath + " has no parameter named '" + setting.name +
                   "'; its parameters are: " + (names.empty() ? "none" : names));
    } else {
        std::string indices;
        for (std::int32_t i : matches) {
            indices += (indices.empty() ? "" : ", ") + std::to_string(i);
        }
        misuse(report, error,
               pluginPath + " has " + std::to_string(matches.size()) + " parameters named '" +
                   setting.name + "' (indices " + indices + "); give the index instead");
    }
    return -1;
}

namespace {

// Each --param: its index, the value it asks for and what the plug-in
// showed there when it was found (empty for a value given as such), and
// what the parameter held before.
struct Setting {
    // This points into options.parameters, so the options must outlive the settings.
    const ParameterSetting* given;
    std::int32_t index;
    float value;
    std::string shows;
    // The parameter's value on instance 0 before any --param changed it, which readBack compares
    // against.
    float before;
};

// The display text of parameter `index` (of instance 0), and its label.
bool displayOf(BridgedPlugin& plugin, std::int32_t index, std::string& display,
               std::string& label) {
    std::string fault;
    // The fault text is dropped; on failure the caller reads plugin.error().
    return plugin.text(0, effGetParamDisplay, index, kParameterTextSize, display, fault) &&
           plugin.text(0, effGetParamLabel, index, kParameterTextSize, label, fault);
}

// The normalised value a setting asks for: given as such, or found on the
// parameter's display (of instance 0), as a number in its unit or as a
// text it shows.
bool normalisedValue(BridgedPlugin& plugin, Setting& s, bool script, RenderReport& report,
                     std::string& error) {
    const ParameterSetting& setting = *s.given;
    // A plain number from 0 to 1 is used as it stands, and the display is never searched.
    if (parseNormalised(setting.value, s.value)) {
        return true;
    }
    std::string label, fault;
    if (!plugin.text(0, effGetParamLabel, s.index, kParameterTextSize, label, fault)) {
        error = plugin.error();
        return false;
    }
    // Each probe sets parameter s.index on instance 0 to x, so the search leaves that instance
    // moved. applySettings later sets the final value on every instance.
    const DisplayAt displayAt = [&](float x, std::string& text, std::string& failed) {
        if (!plugin.setParameter(0, s.index, x) ||
            !plugin.text(0, effGetParamDisplay, s.index, kParameterTextSize, text, fault)) {
            failed = plugin.error();
            return false;
        }
        return true;
    };
    UnitValue wanted;
    const bool number = parseUnitValue(setting.value, wanted);
    // A bare number that is not 0 to 1 was not taken above, so it goes through misuse. With the
    // label "dB", "Gain=6" is pointed to "Gain=6dB" (the unit is joined without a space).
    if (number && wanted.unit.empty() && !std::isinf(wanted.number)) {
        const std::string unit = safeText(trimmed(label));
        const std::string name = safeText(setting.name);
        const std::string value = safeText(setting.value);
        return misuse(report, error,
                      (script ? name + " = " + value : "--param " + name + "=" + value) +
                          ": a number alone is the parameter's own value, from 0 to 1; " +
                          (unit.empty() ? name + " shows no unit, so give its own value" +
                                              (script ? ""
                                                      : " (--list shows what it shows at 0, "
                                                        "0.5 and 1)")
                           : script ? "a value as the plug-in shows it is a text with its "
                                      "unit: '" +
                                          value + unit + "'"
                                    : "a value as the plug-in shows it needs its unit: " + name +
                                          "=" + value + unit));
    }
    const bool found =
        number ? findDisplayedValue(setting.name, wanted, label, displayAt, s.value, error)
               : findDisplayedText(setting.name, setting.value, displayAt, s.value, error);
    if (found) {
        std::string failed;
        // The found value is set once more and its display is kept in s.shows for readBack. If
        // that fails, the plug-in's error is copied in through the comma expression.
        return displayAt(s.value, s.shows, failed) || (error = failed, false);
    }
    // Unless the plug-in failed on the way, the value is one the parameter
    // does not show.
    return plugin.ready() ? misuse(report, error, error) : false;
}

// --program: one the plug-in has, by index or by name, selected in every
// instance.
bool selectProgram(const RenderOptions& options, const RecordInfo& info, const Plan& plan,
                   BridgedPlugin& plugin, std::int32_t& program, RenderReport& report,
                   std::string& error) {
    const std::string& wanted = *options.program;
    std::intptr_t answer = 0;
    program = -1;
    // A name of digits only, under ten of them, is a program index and is checked against
    // numPrograms.
    if (wanted.find_first_not_of("0123456789") == std::string::npos && wanted.size() < 10) {
        program = static_cast<std::int32_t>(std::strtol(wanted.c_str(), nullptr, 10));
        if (program >= info.numPrograms) {
            return misuse(report, error,
                          options.plugin + " has " + counted(info.numPrograms, "program") +
                              "; there is no program " + wanted);
        }
    }
    std::vector<std::string> names;
    // Names are fetched only when the program was not given as an index.
    if (program < 0 && !programNames(info, plugin, names)) {
        error = plugin.error();
        return false;
    }
    const auto named = std::find(names.begin(), names.end(), wanted);
    // A name that is not found gives names.size(), which equals numPrograms and is caught just
    // below. With three programs and "Warm" missing, program becomes 3. A duplicated name selects
    // its first program.
    program = program >= 0 ? program : static_cast<std::int32_t>(named - names.begin());
    if (program >= info.numPrograms) {
        std::string listed;
        for (const std::string& name : names) {
            listed += (listed.empty() ? "" : ", ") + safeText(name);
        }
        return misuse(report, error,
                      options.plugin + " has no program named '" + safeText(wanted) +
                          "'; its programs are: " + (listed.empty() ? "none" : listed));
    }
    // The program is selected in every instance, not only in instance 0.
    for (int k = 0; k < plan.instances; ++k) {
        if (!plugin.dispatch(k, effSetProgram, 0, program, 0.0f, answer)) {
            error = plugin.error();
            return false;
        }
    }
    return true;
}

// Every --param, found and set in every instance; of a parameter given
// twice, the last.
bool applySettings(const RenderOptions& options, const RecordInfo& info, const Plan& plan,
                   BridgedPlugin& plugin, std::vector<Setting>& settings, RenderReport& report,
                   std::string& error) {
    for (const ParameterSetting& setting : options.parameters) {
        Setting s{&setting,
                  parameterIndex(plugin, info.numParams, setting, options.plugin, report, error),
                  0.0f, "", 0.0f};
        if (s.index < 0) {
            return false;
        }
        const auto earlier = std::find_if(settings.begin(), settings.end(),
                                          [&](const Setting& e) { return e.index == s.index; });
        // For a parameter given twice, the later setting replaces the earlier. It keeps the
        // earlier `before`, because the earlier search has already moved instance 0.
        if (earlier != settings.end()) {
            s.before = earlier->before;
            settings.erase(earlier);
        } else if (!plugin.parameter(0, s.index, s.before)) {
            error = plugin.error();
            return false;
        }
        if (!normalisedValue(plugin, s, options.script, report, error)) {
            // If normalisedValue left no message of its own, the plug-in's error is used.
            error = !error.empty() ? error : plugin.error();
            return false;
        }
        settings.push_back(s);
    }
    // Values are set only after all of them are found, so they override the probing on instance 0
    // and reach every instance.
    for (int k = 0; k < plan.instances; ++k) {
        for (const Setting& s : settings) {
            if (!plugin.setParameter(k, s.index, s.value)) {
                error = plugin.error();
                return false;
            }
        }
    }
    return true;
}

// The program and the parameters read back: what the plug-in did not take
// goes into `refused`, as it is not what was asked, and each value set is
// said as the plug-in shows it. A value found on the display is taken when
// the display still shows what it showed there (a parameter of steps may
// hold another number that shows the same); one given as such, when the
// parameter moved; NaN never is.
bool readBack(const RenderOptions& options, std::int32_t program,
              const std::vector<Setting>& settings, BridgedPlugin& plugin,
              std::vector<std::string>& refused, RenderReport& report, std::string& error) {
    std::intptr_t answer = 0;
    // The program is read back from instance 0 alone.
    if (options.program && !plugin.dispatch(0, effGetProgram, 0, 0, 0.0f, answer)) {
        error = plugin.error();
        return false;
    }
    if (options.program && answer != program) {
        refused.push_back("the plug-in stays at program " + std::to_string(answer) +
                          ": it did not take " + (options.script ? "program " : "--program ") +
                          safeText(*options.program));
    }
    for (const Setting& s : settings) {
        float now = 0.0f;
        std::string display, label;
        if (!plugin.parameter(0, s.index, now) || !displayOf(plugin, s.index, display, label)) {
            error = plugin.error();
            return false;
        }
        // NaN is never taken. A value found on the display counts as taken when the display text
        // still matches. A value given as such counts when it equals what was asked or when it
        // moved from `before`.
        const bool taken =
            !std::isnan(now) &&
            (!s.shows.empty() ? display == s.shows : now == s.value || now != s.before);
        const std::string name = safeText(s.given->name);
        if (!taken) {
            refused.push_back(name + " stays at " + valueText(now) + " (\"" +
                              safeText(trimmed(display)) + "\"): the plug-in did not take " +
                              safeText(s.given->value));
        }
        // The report line reads like "Gain = -6.0 dB (0.5)": the display, the label if there is
        // one, and the normalised value.
        report.settings.push_back(name + " = " + safeText(trimmed(display)) +
                                  (trimmed(label).empty() ? "" : " " + safeText(trimmed(label))) +
                                  " (" + valueText(now) + ")");
    }
    return true;
}

}  // namespace

namespace {

bool launchFor(const RenderOptions& options, BridgeLaunch& launch, std::string& error) {
    // The bridge program defaults to the running program unless --bridge-style options.bridge
    // names another. Isolation adds confineFiles to the launch.
    const std::string self = options.bridge.empty() ? runningProgram() : options.bridge;
    return bridgeFor(options.plugin, self, "rendering", launch, error) &&
           (!options.isolation || confineFiles(launch, error));
}

}  // namespace

bool beginBridge(const RenderOptions& options, BridgedPlugin& plugin) {
    BridgeLaunch launch;
    std::string error;
    // The launch's error text is dropped here; a later startBridge finds plugin.loading() true and
    // reports plugin.error() instead.
    return launchFor(options, launch, error) &&
           plugin.begin(launch, options.plugin, options.timeout);
}

bool startBridge(const RenderOptions& options, BridgedPlugin& plugin, std::string& error) {
    // A bridge that is already loading is not launched a second time.
    if (!plugin.loading()) {
        BridgeLaunch launch;
        if (!launchFor(options, launch, error)) {
            return false;
        }
        if (!plugin.begin(launch, options.plugin, options.timeout)) {
            error = plugin.error();
            return false;
        }
    }
    // Launching is not enough: the plug-in must have loaded too.
    if (!plugin.loaded()) {
        error = plugin.error();
        return false;
    }
    return true;
}

bool programNames(const RecordInfo& info, BridgedPlugin& plugin, std::vector<std::string>& names) {
    std::intptr_t current = 0, ignored = 0;
    std::string name, fault;
    // The current program is remembered so it can be restored after every program is selected in
    // turn to read its name. With no programs nothing is dispatched.
    if (info.numPrograms > 0 && !plugin.dispatch(0, effGetProgram, 0, 0, 0.0f, current)) {
        return false;
    }
    for (std::int32_t p = 0; p < info.numPrograms; ++p) {
        if (!plugin.dispatch(0, effSetProgram, 0, p, 0.0f, ignored) ||
            !plugin.text(0, effGetProgramName, 0, kProgramNameSize, name, fault)) {
            return false;
        }
        // Names are appended, so the caller passes an empty vector.
        names.push_back(name);
    }
    return info.numPrograms == 0 || plugin.dispatch(0, effSetProgram, 0, current, 0.0f, ignored);
}

bool setChoices(const RenderOptions& options, const RecordInfo& info, const Plan& plan,
                BridgedPlugin& plugin, RenderReport& report, std::string& error) {
    std::vector<Setting> settings;
    std::vector<std::string> refused;
    std::int32_t program = -1;
    // The program is selected first, so the --param values are set on top of it. The read-back
    // runs last so that it sees both.
    if ((options.program && !selectProgram(options, info, plan, plugin, program, report, error)) ||
        !applySettings(options, info, plan, plugin, settings, report, error) ||
        !readBack(options, program, settings, plugin, refused, report, error)) {
        return false;
    }
    // Under --strict the first refusal becomes the error, with the count of the rest. Otherwise
    // every refusal becomes a warning.
    if (!refused.empty() && options.strict) {
        error =
            refused[0] +
            (refused.size() > 1 ? " (and " + std::to_string(refused.size() - 1) + " more)" : "") +
            " (--strict)";
        return false;
    }
    report.warnings.insert(report.warnings.end(), refused.begin(), refused.end());
    return true;
}

// Whether the plug-in is to be sent MIDI events: with --midi, if it takes
// them. Notes it would not take, or an instrument without notes, are a
// warning.
bool settleEvents(const RenderOptions& options, const RecordInfo& info, BridgedPlugin& plugin,
                  Plan& plan, RenderReport& report, std::string& error) {
    const bool instrument = (info.flags & effFlagsIsSynth) != 0;
    bool failed = false;
    // Once one query fails, `failed` stays true and later queries answer false. The failure is
    // checked after takesEvents has returned.
    const auto canDo = [&](const char* capability) {
        std::int64_t answer = 0;
        failed = failed || !plugin.canDo(0, capability, answer);
        return !failed && answer == 1;
    };
    // Without --midi the capability queries are never made.
    plan.takesEvents = !options.midi.empty() && takesEvents(info.flags, info.revision, canDo);
    if (failed) {
        error = plugin.error();
        return false;
    }
    if (options.midi.empty() && instrument) {
        report.warnings.push_back(
            std::string("the plug-in is an instrument (isSynth), and without ") +
            (options.script ? "MIDI events" : "--midi FILE") +
            " it gets no notes: its output may be silent");
    } else if (!options.midi.empty() && !plan.takesEvents) {
        report.warnings.push_back(
            "the plug-in takes no MIDI events (it is no instrument, and "
            "does not say it receives them); the notes of " +
            options.midi + " were not sent");
    }
    return true;
}

bool askTailSize(const RecordInfo& info, BridgedPlugin& plugin, Plan& plan) {
    // Only the later revision knows the request; its answer may depend on
    // the settings, so it is asked last.
    std::intptr_t tail = 0;
    // Below revision 2, tailSize stays 0.
    if (info.revision >= 2 && !plugin.dispatch(0, effGetTailSize, 0, 0, 0.0f, tail)) {
        return false;
    }
    plan.tailSize = tail;
    return true;
}

bool setUpPlugin(const RenderOptions& options, const std::string& input, const SF_INFO& audio,
                 BridgedPlugin& plugin, Plan& plan, RenderReport& report, std::string& error) {
    const float rate = static_cast<float>(audio.samplerate);
    RecordInfo info, more;
    // A bridge that is already ready is reused.
    if (!plugin.ready() && !startBridge(options, plugin, error)) {
        return false;
    }
    // One instance is created first so that its record can be judged and the plan made before any
    // more are created.
    if (!plugin.create(1, rate, options.blockSize, info)) {
        error = plugin.error();
        return false;
    }
    if (!usableRecord(options, info, report, error) ||
        !makePlan(options, input, audio.channels, info, plan, report, error)) {
        return false;
    }
    // The remaining instances are created only for a per-channel plan, for example one more for a
    // stereo file.
    if (plan.instances > 1 && !plugin.create(plan.instances - 1, rate, options.blockSize, more)) {
        error = plugin.error();
        return false;
    }
    plan.record = info;
    if (!settleEvents(options, info, plugin, plan, report, error)) {
        return false;
    }
    // Any saved state is loaded before the program and parameters, so that these are set on top of
    // it.
    if (((!options.loadState.empty() || options.givenState) &&
         !loadState(options, info, plan, plugin, report, error)) ||
        !setChoices(options, info, plan, plugin, report, error)) {
        return false;
    }
    // With --tail given, the plug-in is not asked for its tail size.
    if (!options.tail && !askTailSize(info, plugin, plan)) {
        error = plugin.error();
        return false;
    }
    return true;
}

}  // namespace ostrel
