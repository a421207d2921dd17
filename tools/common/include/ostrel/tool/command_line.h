// The command line of every tool, from one table of options each: long and
// short forms ("--block-size 64", "--block-size=64", "-b 64", "-b64"),
// checked numbers and choices, the usage text made from the table, and the
// exit codes the tools share: 0 done, 1 failed, 2 a usage error (or the
// tool's own trouble).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ostrel {

struct Option {
    std::string name;   // given as --name
    char letter = 0;    // given as -letter; 0 for none
    std::string value;  // the value's name in the usage ("N"); empty for a flag
    std::string help;   // one line, or several separated by "\n"
    // Takes the option's value (empty for a flag); false with `error` set
    // for a value it does not take.
    std::function<bool(const std::string& value, std::string& error)> take;
};

// Options of the usual kinds, each writing what it takes into `target`.
Option flagOption(std::string name, char letter, std::string help, bool& target);
Option integerOption(std::string name, char letter, std::string value, std::string help, long low,
                     long high, int& target);
Option integerOption(std::string name, char letter, std::string value, std::string help, long low,
                     long high, std::optional<int>& target);
Option textOption(std::string name, char letter, std::string value, std::string help,
                  std::string& target);
// A value from `choices` only; the error lists them.
Option choiceOption(std::string name, char letter, std::string value, std::string help,
                    const std::vector<std::string>& choices, std::optional<std::string>& target);

// A whole number within [low, high], the whole text of it.
bool parseWhole(const std::string& text, long low, long high, long& value);

// The program's arguments after its name, as UTF-8 on every platform (on
// Windows, from the UTF-16 command line).
std::vector<std::string> programArguments(int argc, char** argv);

class CommandLine {
public:
    CommandLine(std::string tool, std::string synopsis, std::string about,
                std::vector<Option> options);

    // The options, then the operands in order ("-" is an operand, and so
    // is everything after "--").
    enum class Outcome { run, help, version, usageError };
    Outcome parse(const std::vector<std::string>& args, std::vector<std::string>& operands,
                  std::string& error) const;

    // Parses, answers --help and --version, reports a usage error (exit
    // code 2), and otherwise answers what `body` answers for the operands.
    int run(const std::vector<std::string>& args,
            const std::function<int(const std::vector<std::string>& operands)>& body) const;

    std::string usage() const;
    const std::string& tool() const { return name; }
    // The options, as the table gives them.
    const std::vector<Option>& table() const { return options; }
    // "TOOL: what", the synopsis and a pointer to --help on stderr; answers 2.
    int usageError(const std::string& what) const;

private:
    const Option* find(const std::string& longName, char letter) const;

    std::string name;
    std::string synopsis;
    std::string about;
    std::vector<Option> options;
};

// Whether `path` names nothing at all: a PLUGIN or INPUT the command line
// gives that does not exist is a usage mistake (exit 2), while one that
// cannot be read or used is a failure (exit 1).
bool namesNothing(const std::string& path);

// "TOOL: what" on stderr, with control characters shown safely; answers
// `code`, for `return failure(...)`.
int failure(const std::string& tool, const std::string& what, int code);
// "TOOL: warning: what" on stderr.
void warning(const std::string& tool, const std::string& what);

// "ostrel-render 1.0.0.1 (commit 0123abc)".
std::string versionText(const std::string& tool);

}  // namespace ostrel
