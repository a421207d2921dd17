// The command line of ostrel-render.
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "ostrel/render/render.h"

namespace ostrel {

// The ranges stated here match the limits passed to parseInteger below, for example 1 to 65536 for
// --block-size.
const char* const kRenderUsage =
    "usage: ostrel-render [options] PLUGIN INPUT OUTPUT\n"
    "       ostrel-render --list PLUGIN\n"
    "Renders INPUT through the plug-in PLUGIN into OUTPUT, whose extension\n"
    "picks the file type (wav, aiff, flac, ogg, ...).\n"
    "  --param NAME=VALUE    set a parameter by name or index to a value 0..1\n"
    "                        (repeatable)\n"
    "  --program N           select program N first\n"
    "  --block-size N        frames per processing call, 1 to 65536 (512)\n"
    "  --format F            output encoding: float, pcm16 or pcm24 (the input's)\n"
    "  --channels N          write the plug-in's first N output channels (all)\n"
    "  --timeout S           seconds without progress before the plug-in counts as\n"
    "                        hung, 0 for no limit (60)\n"
    "  --accumulating        call process even when processReplacing exists\n"
    "  --list                describe the plug-in and exit\n"
    "  --quiet               print nothing but errors\n";

namespace {

// Accepts a decimal word only if strtol consumes all of it, reports no overflow and lands in [low,
// high]; errno is cleared first because strtol leaves it untouched on success.
bool parseInteger(const std::string& text, long low, long high, long& value) {
    // Without this check, strtol on "" returns 0 with end at the terminator, and 0 would pass
    // whenever low is 0.
    if (text.empty()) {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    value = std::strtol(text.c_str(), &end, 10);
    return errno == 0 && *end == '\0' && value >= low && value <= high;
}

// Accepts a number in [0, 1] that strtod consumes entirely; the negated range test also rejects
// NaN, since every comparison with NaN is false. "0.5" gives 0.5f, while "1.5" and "0.5x" fail and
// leave value unchanged.
bool parseFraction(const std::string& text, float& value) {
    if (text.empty()) {
        return false;
    }
    char* end = nullptr;
    const double parsed = std::strtod(text.c_str(), &end);
    if (*end != '\0' || !(parsed >= 0.0 && parsed <= 1.0)) {
        return false;
    }
    value = static_cast<float>(parsed);
    return true;
}

}  // namespace

// Walks the words once: a value may be joined by '=' (--block-size=256) or be the next word. Any
// bad word stops parsing with a message. --help returns nothing with an empty error, so the caller
// can tell it from a mistake. The positional count is checked only at the end, so options may sit
// anywhere among positionals.
std::optional<RenderOptions> parseRenderOptions(const std::vector<std::string>& args,
                                                std::string& error) {
    RenderOptions options;
    std::vector<std::string> positional;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        std::string value;
        bool hasValue = false;
        // Only words starting with "--" are split, and at the first '=': "--param=gain=0.5" gives
        // arg "--param" and value "gain=0.5".
        if (arg.rfind("--", 0) == 0) {
            const auto equals = arg.find('=');
            if (equals != std::string::npos) {
                value = arg.substr(equals + 1);
                arg = arg.substr(0, equals);
                hasValue = true;
            }
        }
        // The value of an option that takes one: after '=' or the next word.
        auto takeValue = [&]() -> bool {
            if (hasValue) {
                return true;
            }
            if (i + 1 >= args.size()) {
                error = arg + " needs a value";
                return false;
            }
            // Advancing the loop index consumes the next word, so it is not seen again as an
            // option or positional.
            value = args[++i];
            return true;
        };

        // A flag with a joined value, such as "--quiet=1", is an error rather than having its
        // value silently dropped.
        if (hasValue && (arg == "--list" || arg == "--quiet" || arg == "--accumulating")) {
            error = arg + " takes no value";
            return std::nullopt;
        }
        if (arg == "--list") {
            options.list = true;
        } else if (arg == "--quiet") {
            options.quiet = true;
        } else if (arg == "--accumulating") {
            options.accumulating = true;
        } else if (arg == "--block-size") {
            long frames;
            if (!takeValue()) {
                return std::nullopt;
            }
            if (!parseInteger(value, 1, 65536, frames)) {
                error = "--block-size must be a whole number from 1 to 65536, not '" + value + "'";
                return std::nullopt;
            }
            options.blockSize = static_cast<int>(frames);
        } else if (arg == "--channels" || arg == "--timeout") {
            long number;
            if (!takeValue()) {
                return std::nullopt;
            }
            const bool channels = arg == "--channels";
            if (!parseInteger(value, channels ? 1 : 0, channels ? 1024 : 86400, number)) {
                error = arg +
                        (channels ? " must be a channel count from 1 to 1024"
                                  : " must be a number of seconds, 0 for no limit") +
                        ", not '" + value + "'";
                return std::nullopt;
            }
            if (channels) {
                options.channels = static_cast<int>(number);
            } else {
                options.timeout = static_cast<int>(number);
            }
        } else if (arg == "--program") {
            long program;
            if (!takeValue()) {
                return std::nullopt;
            }
            // The upper bound is INT_MAX, so the cast to int below cannot overflow.
            if (!parseInteger(value, 0, 0x7FFFFFFF, program)) {
                error = "--program must be a program number, not '" + value + "'";
                return std::nullopt;
            }
            options.program = static_cast<int>(program);
        } else if (arg == "--format") {
            if (!takeValue()) {
                return std::nullopt;
            }
            if (value != "float" && value != "pcm16" && value != "pcm24") {
                error = "--format must be float, pcm16 or pcm24, not '" + value + "'";
                return std::nullopt;
            }
            options.format = value;
        } else if (arg == "--param") {
            if (!takeValue()) {
                return std::nullopt;
            }
            // The split is at the first '=', so a name never contains '=' and digits stay text.
            // Without '=', substr(0, npos) takes the whole word, and the check below rejects it.
            const auto equals = value.find('=');
            ParameterSetting setting{value.substr(0, equals), 0.0f};
            if (equals == std::string::npos || setting.name.empty() ||
                !parseFraction(value.substr(equals + 1), setting.value)) {
                error = "--param takes NAME=VALUE or INDEX=VALUE with a value from 0 to 1, not '" +
                        value + "'";
                return std::nullopt;
            }
            // Repeated settings are all kept in order, the same name twice included.
            options.parameters.push_back(setting);
        } else if (arg == "--help" || arg == "-h") {
            error = "";
            return std::nullopt;
        } else if (arg.size() > 1 && arg[0] == '-') {
            error = "unknown option " + arg;
            return std::nullopt;
        } else {
            positional.push_back(arg);
        }
    }

    // Without --list, the order is PLUGIN INPUT OUTPUT: "a.so in.wav out.flac" sets plugin, input
    // and output in turn. With --list, input and output stay empty.
    const std::size_t wanted = options.list ? 1 : 3;
    if (positional.size() != wanted) {
        error =
            options.list ? "--list takes the plug-in alone" : "PLUGIN, INPUT and OUTPUT are needed";
        return std::nullopt;
    }
    options.plugin = positional[0];
    if (!options.list) {
        options.input = positional[1];
        options.output = positional[2];
    }
    return options;
}

}  // namespace ostrel
