// The command line of ostrel-render: one line per option.
#include <cmath>
#include <cstdlib>

#include "ostrel/render/render.h"

namespace ostrel {

namespace {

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

Option parameterOption(std::vector<ParameterSetting>& parameters) {
    return {"param", 'p', "NAME=VALUE",
            "set a parameter by name or index to a value 0..1 (repeatable)",
            [&parameters](const std::string& value, std::string& error) {
                const auto equals = value.find('=');
                ParameterSetting setting{value.substr(0, equals), 0.0f};
                if (equals == std::string::npos || setting.name.empty() ||
                    !parseFraction(value.substr(equals + 1), setting.value)) {
                    error =
                        "--param takes NAME=VALUE or INDEX=VALUE with a value from 0 to 1, "
                        "not '" +
                        value + "'";
                    return false;
                }
                parameters.push_back(setting);
                return true;
            }};
}

}  // namespace

CommandLine renderCommandLine(RenderOptions& o) {
    return CommandLine(
        "ostrel-render",
        "usage: ostrel-render [options] PLUGIN INPUT OUTPUT\n"
        "       ostrel-render --list PLUGIN\n",
        "Renders INPUT through the plug-in PLUGIN into OUTPUT, whose extension\n"
        "picks the file type (wav, aiff, flac, ogg, ...). The plug-in runs in a\n"
        "process of its own; OUTPUT is replaced only when all went well.\n"
        "Exit code: 0 written, 1 failed, 2 a usage error.\n",
        {
            parameterOption(o.parameters),
            integerOption("program", 0, "N", "select program N first", 0, 0x7FFFFFFF, o.program),
            integerOption("block-size", 'b', "N", "frames per processing call, 1 to 65536 (512)", 1,
                          65536, o.blockSize),
            choiceOption("format", 'f', "F", "output encoding: float, pcm16 or pcm24 (the input's)",
                         {"float", "pcm16", "pcm24"}, o.format),
            integerOption("channels", 'c', "N", "write the plug-in's first N output channels (all)",
                          1, 1024, o.channels),
            integerOption("timeout", 0, "S",
                          "seconds a step of the plug-in may take (without a processed\n"
                          "block, while processing) before it counts as hung; 0: no limit (60)",
                          0, 86400, o.timeout),
            flagOption("accumulating", 0, "call process even when processReplacing exists",
                       o.accumulating),
            flagOption("list", 'l', "describe the plug-in and exit", o.list),
            flagOption("quiet", 'q', "print nothing but errors", o.quiet),
        });
}

bool takeOperands(const std::vector<std::string>& operands, RenderOptions& o, std::string& error) {
    const std::size_t wanted = o.list ? 1 : 3;
    if (operands.size() != wanted) {
        error = o.list ? "--list takes the plug-in alone" : "PLUGIN, INPUT and OUTPUT are needed";
        return false;
    }
    o.plugin = operands[0];
    if (!o.list) {
        o.input = operands[1];
        o.output = operands[2];
    }
    return true;
}

}  // namespace ostrel
