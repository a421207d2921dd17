// The command line of ostrel-render: one line per option.
#include <cstdlib>

#include "ostrel/audio/file_types.h"
#include "ostrel/render/parameter_values.h"
#include "ostrel/render/render.h"
#include "render_stages.h"

namespace ostrel {

namespace {

// Builds --param: each occurrence is split and appended to the caller's vector, which the lambda
// holds by reference, so that vector must outlive the parsing.
Option parameterOption(std::vector<ParameterSetting>& parameters) {
    return {"param", 'p', "NAME=VALUE",
            "set a parameter, by name or index: to its own value from 0 to 1 (a\n"
            "number alone), or as it shows it: a number with its unit (-6dB,\n"
            "500ms, 440Hz, 50%; -inf) or its text (on); repeatable, the last wins",
            [&parameters](const std::string& value, std::string& error) {
                const auto equals = value.find('=');
                // The split is at the first '=', so "gain=-6dB" gives name "gain" and value
                // "-6dB", and "a=b=c" gives name "a" and value "b=c"; without an '=' the name is
                // the whole text and the value is empty.
                ParameterSetting setting{value.substr(0, equals), equals == std::string::npos
                                                                      ? ""
                                                                      : value.substr(equals + 1)};
                // Rejects text with no '=', "=0.5" (empty name) and "gain=" (empty value); whether
                // the name is an index or a name is not decided here.
                if (equals == std::string::npos || setting.name.empty() || setting.value.empty()) {
                    error = "--param takes NAME=VALUE or INDEX=VALUE, not '" + value + "'";
                    return false;
                }
                // Appended in command-line order with repeats kept, so a later setting of the same
                // name sits after an earlier one.
                parameters.push_back(setting);
                return true;
            }};
}

Option typeOption(std::optional<std::string>& type) {
    return {"type", 't', "TYPE",
            "OUTPUT's type (wav, flac, ogg, opus, mp3, au, raw, ...): for -, a\n"
            "pipe, or instead of OUTPUT's extension",
            [&type](const std::string& value, std::string& error) {
                // The type is checked against the writable types now, so a bad name fails as a
                // command-line error before any plug-in or file is opened.
                if (fileTypeNamed(value) == nullptr) {
                    error = "--type " + value +
                            ": no type of that name can be written (--list-types lists them)";
                    return false;
                }
                // Stored as the text given; the lookup result above is used only as a check.
                type = value;
                return true;
            }};
}

Option qualityOption(std::optional<double>& quality) {
    return {"quality", 0, "Q",
            "quality of a lossy type (ogg, opus, mp3), from 0 (smallest) to 1 (best);\n"
            "the encoder's own default without it",
            [&quality](const std::string& value, std::string& error) {
                char* end = nullptr;
                // strtod stops at the first character it cannot use, and end then points there; it
                // also accepts leading spaces, "inf" and "nan".
                const double q = std::strtod(value.c_str(), &end);
                // The empty check is needed because strtod on "" leaves end at the terminating
                // '\0', so "" would otherwise pass as 0. The negated range test also rejects NaN,
                // since comparisons with NaN are false. For example, "0.5x" leaves end on 'x' and
                // fails, while "0.5" passes.
                if (value.empty() || *end != '\0' || !(q >= 0.0 && q <= 1.0)) {
                    error = "--quality must be a number from 0 to 1, not '" + value + "'";
                    return false;
                }
                quality = q;
                return true;
            }};
}

// Writes into the caller's int by reference; the int keeps its prior value when the option is
// absent.
Option rateOption(int& rate) {
    return {"rate", 'r', "HZ",
            "run the plug-in at HZ: INPUT is resampled to it first (libsoxr,\n"
            "very high quality, as sox's rate -v); the output has this rate.\n"
            "Without it the plug-in runs at INPUT's rate, nothing resampled",
            [&rate](const std::string& value, std::string& error) {
                long hz = 0;
                // The bounds are checked by parseWhole before the narrowing below, so the cast to
                // int sees only a value within kLowestRate to kHighestRate.
                if (!parseWhole(value, kLowestRate, kHighestRate, hz)) {
                    error = "--rate must be a whole number of Hz from " +
                            std::to_string(kLowestRate) + " to " + std::to_string(kHighestRate) +
                            ", not '" + value + "'";
                    return false;
                }
                rate = static_cast<int>(hz);
                return true;
            }};
}

Option remixOption(ChannelMix& remix) {
    return {"remix", 0, "MIX",
            "INPUT's channels as the plug-in gets them, in sox's remix notation:\n"
            "output channels separated by spaces, each a list of input channels\n"
            "mixed ('1 2': the first two; '1,2': one, their mix; '-': one, every\n"
            "channel mixed; '2v0.5,3p-6': with volumes)",
            [&remix](const std::string& value, std::string& error) {
                // ChannelMix::parse fills in the error message itself, so its result is passed
                // straight through.
                return remix.parse(value, error);
            }};
}

Option tailOption(std::optional<double>& tail) {
    return {
        "tail", 0, "S",
        "render S seconds past INPUT's end, silence in. Without it: as long as\n"
        "the plug-in says its tail is, or else until its output stays below\n"
        "-120 dBFS for " +
            std::to_string(Tail::kQuietSeconds) + " s (at most " +
            std::to_string(Tail::kMostSeconds) + " s)",
        [&tail](const std::string& value, std::string& error) {
            char* end = nullptr;
            const double seconds = std::strtod(value.c_str(), &end);
            // Same strtod checks as --quality, with an upper bound of kMostTailSeconds; "0" is
            // allowed and asks for no tail at all.
            if (value.empty() || *end != '\0' || !(seconds >= 0.0 && seconds <= kMostTailSeconds)) {
                error = "--tail must be a number of seconds from 0 to " +
                        std::to_string(kMostTailSeconds) + ", not '" + value + "'";
                return false;
            }
            tail = seconds;
            return true;
        }};
}

}  // namespace

// Every option writes straight into a field of o through a reference or a lambda capture, so o
// must outlive the returned CommandLine and everything it parses.
CommandLine renderCommandLine(RenderOptions& o) {
    // The encoding names are gathered once and offered to both --format and --input-format, so the
    // two accept the same set.
    std::vector<std::string> formats;
    for (const Encoding& encoding : encodings()) {
        formats.push_back(encoding.name);
    }
    return CommandLine(
        "ostrel-render",
        "Usage: ostrel-render [options] PLUGIN INPUT OUTPUT\n"
        "  or:  ostrel-render [options] --midi FILE PLUGIN OUTPUT\n"
        "  or:  ostrel-render [options] --output-dir DIR PLUGIN INPUT...\n"
        "  or:  ostrel-render --list PLUGIN\n"
        "  or:  ostrel-render --list-types\n",
        "Renders INPUT through the plug-in PLUGIN into OUTPUT, whose extension\n"
        "(or --type) picks the file type. - is standard input or output. The\n"
        "plug-in runs in a process of its own; a file OUTPUT is replaced only\n"
        "when all went well. With --output-dir, each INPUT (a file, or a folder\n"
        "of them) is rendered into DIR under its own name.\n"
        "Exit code: 0 written, 1 failed (any file of a batch), 2 a mistake in the\n"
        "command line, even one found only once the plug-in or a file is read.\n",
        {
            parameterOption(o.parameters),
            {"program", 0, "P", "select program P first: its index, or its name as --list shows it",
             [&o](const std::string& value, std::string& error) {
                 // An empty value is refused here; any other text is kept unparsed, as either an
                 // index or a name.
                 if (value.empty()) {
                     error = "--program takes a program's index or name";
                     return false;
                 }
                 o.program = value;
                 return true;
             }},
            integerOption(
                "block-size", 'b', "N",
                "frames per processing call, 1 to " + std::to_string(kMostBlockSize) + " (512)", 1,
                kMostBlockSize, o.blockSize),
            choiceOption("format", 'f', "F",
                         "output encoding: pcm8, pcm16, pcm24, pcm32, float or double\n"
                         "(the input's, where the type holds it)",
                         formats, o.format),
            textOption("load-state", 0, "FILE",
                       "give the plug-in the state in FILE (from --save-state) before\n"
                       "--program and --param",
                       o.loadState),
            textOption("midi", 'm', "FILE",
                       "send the notes and controllers of the Standard MIDI File FILE,\n"
                       "at their times, to a plug-in that takes MIDI events, and render\n"
                       "at least as long as FILE. Without INPUT (PLUGIN OUTPUT), no audio\n"
                       "goes in, at --rate (48000)",
                       o.midi),
            textOption("save-state", 0, "FILE",
                       "keep the plug-in's state after the render in FILE: its program,\n"
                       "and its chunk or else its parameter values",
                       o.saveState),
            tailOption(o.tail),
            flagOption("no-latency-compensation", 0,
                       "keep the plug-in's latency in the output (by default the\n"
                       "frames it reports are taken off the start and made up at the end)",
                       o.keepLatency),
            typeOption(o.type),
            qualityOption(o.quality),
            integerOption("channels", 'c', "N", "write the plug-in's first N output channels (all)",
                          1, 1024, o.channels),
            rateOption(o.source.rate),
            remixOption(o.source.remix),
            choiceOption("input-type", 0, "raw",
                         "read every INPUT as raw samples, without a header; with\n"
                         "--input-rate, --input-channels and --input-format",
                         {"raw"}, o.inputType),
            integerOption("input-rate", 0, "HZ", "the sample rate of raw INPUT", 1, 768000,
                          o.inputRate),
            integerOption("input-channels", 0, "N", "the channels of raw INPUT, interleaved", 1,
                          1024, o.inputChannels),
            choiceOption("input-format", 0, "F",
                         "the encoding of raw INPUT, little-endian: pcm8, pcm16, pcm24,\n"
                         "pcm32, float or double (pcm8 is signed)",
                         formats, o.inputFormat),
            textOption("output-dir", 'o', "DIR", "render every INPUT into DIR, names kept",
                       o.outputDir),
            integerOption("jobs", 'j', "N", "files rendered at once (one per processor)", 1, 256,
                          o.jobs),
            choiceOption("clip", 0, "WHAT",
                         "samples an integer output cannot hold (beyond full scale, or\n"
                         "NaN): warn (the default) or error (then nothing is written)",
                         {"warn", "error"}, o.clip),
            flagOption("strict", 0, "a parameter or program the plug-in did not take is an error",
                       o.strict),
            integerOption("timeout", 0, "S",
                          "seconds one step of the plug-in may take (opening, a chunk of at\n"
                          "most 65536 frames processed, closing) before it counts as hung, and a\n"
                          "FIFO may wait for the program at its other end; 0: no limit (60)",
                          0, 86400, o.timeout),
            flagOption("accumulating", 0, "call process even when processReplacing exists",
                       o.accumulating),
            choiceOption("isolation", 0, "files",
                         "keep a plug-in not trusted yet from changing any file (Landlock)\n"
                         "and from the network; Linux plug-ins only",
                         {"files"}, o.isolation),
            flagOption("list", 'l', "describe the plug-in and exit", o.list),
            flagOption("list-types", 0, "list the file types OUTPUT can be, and exit", o.listTypes),
            flagOption("quiet", 'q', "print nothing but errors and warnings", o.quiet),
        });
}

namespace {

// The operands in their places, by the form of the command.
bool placeOperands(const std::vector<std::string>& operands, RenderOptions& o, std::string& error) {
    // --list-types is tested first, so it wins over every other form; the error is set only when
    // operands were given.
    if (o.listTypes) {
        if (!operands.empty()) {
            error = "--list-types takes no operands";
        }
        return operands.empty();
    }
    // --list comes before the batch and MIDI forms, so "--list --output-dir D P" is still read as
    // a listing of P.
    if (o.list) {
        if (operands.size() != 1) {
            error = "--list takes the plug-in alone";
            return false;
        }
        o.plugin = operands[0];
        return true;
    }
    // Batch form: no OUTPUT operand, so "P a.wav dir" makes P the plug-in and both a.wav and dir
    // inputs.
    if (!o.outputDir.empty()) {
        if (operands.size() < 2) {
            error = "PLUGIN and at least one INPUT are needed";
            return false;
        }
        o.plugin = operands[0];
        // Everything after the plug-in is taken as input, in the order given.
        o.inputs.assign(operands.begin() + 1, operands.end());
        return true;
    }
    // Only exactly two operands with --midi mean no INPUT; "--midi f P in.wav out.wav" falls
    // through to the three-operand form and keeps in.wav.
    if (operands.size() == 2 && !o.midi.empty()) {  // notes alone: no INPUT
        o.plugin = operands[0];
        // inputs still holds one entry, so later code sees one render; the noInput flag is what
        // takeRawInput reads.
        o.inputs = {kNoInput};
        o.noInput = true;
        o.output = operands[1];
        return true;
    }
    // The error message depends on the count: four or more operands suggest --output-dir, and zero
    // to two report what is missing.
    if (operands.size() != 3) {
        error = operands.size() > 3 ? "several inputs need --output-dir DIR"
                                    : "PLUGIN, INPUT and OUTPUT are needed";
        return false;
    }
    o.plugin = operands[0];
    o.inputs = {operands[1]};
    o.output = operands[2];
    return true;
}

// --input-type raw and the three options that describe raw INPUT: all of
// them, or none.
bool takeRawInput(RenderOptions& o, std::string& error) {
    // The three raw-input fields are optionals, so "described" means at least one of them was
    // given.
    const bool described = o.inputRate || o.inputChannels || o.inputFormat;
    if (o.noInput) {
        // No audio in: a raw input of no length, at --rate.
        if (o.inputType || described) {
            error = "--input-type and its options describe INPUT, and there is none";
            return false;
        }
        // The empty input is described as one float channel at --rate when that was given (above
        // 0), or else at kNotesRate.
        o.source.raw = RawAudio{o.source.rate > 0 ? o.source.rate : kNotesRate, 1, SF_FORMAT_FLOAT};
        // The rate now lives in the raw description, so source.rate is reset to the value it has
        // without --rate, which the --rate help says resamples nothing.
        o.source.rate = 0;
        return true;
    }
    // Without --input-type raw, any of the three describing options is an error; the message names
    // the first one given, checking rate, then channels, then format.
    if (!o.inputType) {
        if (described) {
            error = std::string(o.inputRate       ? "--input-rate"
                                : o.inputChannels ? "--input-channels"
                                                  : "--input-format") +
                    " describes raw INPUT; give --input-type raw with it";
        }
        return !described;
    }
    // Raw input has no header to fill a gap, so all three options are required together.
    if (!o.inputRate || !o.inputChannels || !o.inputFormat) {
        error = "--input-type raw needs --input-rate, --input-channels and --input-format";
        return false;
    }
    RawAudio raw;
    raw.rate = *o.inputRate;
    raw.channels = *o.inputChannels;
    // inputFormat was offered the same names collected from encodings(), so this search looks up
    // the subformat for the name given.
    for (const Encoding& encoding : encodings()) {
        if (*o.inputFormat == encoding.name) {
            raw.subformat = encoding.subformat;
        }
    }
    o.source.raw = raw;
    return true;
}

}  // namespace

// placeOperands must run first: it sets noInput, plugin and inputs, which takeRawInput and the
// checks below read.
bool takeOperands(const std::vector<std::string>& operands, RenderOptions& o, std::string& error) {
    if (!placeOperands(operands, o, error) || !takeRawInput(o, error)) {
        return false;
    }
    // --save-state is refused with --list or with a batch; when both are given, the message speaks
    // of --list because it is tested first.
    if (!o.saveState.empty() && (o.list || !o.outputDir.empty())) {
        error = std::string("--save-state keeps the state after one render; ") +
                (o.list ? "--list renders nothing" : "a batch renders many");
        return false;
    }
    // With --list-types no plug-in operand is placed, so the plug-in path is checked only in the
    // other forms; this check runs after the raw-input checks, so their errors are reported first.
    if (!o.listTypes && namesNothing(o.plugin)) {
        error = o.plugin + ": no such file";
        return false;
    }
    return true;
}

}  // namespace ostrel
