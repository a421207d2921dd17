/*
 * Builds the shared command line from a table of Option rows and checks its values. Each builder
 * wraps a target variable in a `take` closure that checks a value and stores it there. Every
 * target is captured by reference, so it must outlive the CommandLine. CommandLine::parse walks
 * the arguments, matches long or short spellings with find, and takes each value inline or from
 * the next argument before calling `take`. run answers help, version and usage errors before
 * handing the operands to the caller's body.
 */
#include "ostrel/tool/command_line.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "ostrel/tool/text.h"
#include "ostrel_version.h"

#if defined(_WIN32)
#include <windows.h>

#include "ostrel/host/wide.h"
#endif

namespace ostrel {

std::vector<std::string> programArguments(int argc, char** argv) {
#if defined(_WIN32)
    (void)argc;
    (void)argv;
    // Windows ignores argv and splits the UTF-16 command line again; entry 0 is the program's
    // name, so the loop starts at 1.
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> args;
    for (int i = 1; i < count; ++i) {
        args.push_back(narrow(wide[i]));
    }
    LocalFree(wide);
    return args;
#else
    // argv[0] is skipped; with argc of 1 the range is empty and so is the vector.
    return std::vector<std::string>(argv + 1, argv + argc);
#endif
}

bool parseWhole(const std::string& text, long low, long high, long& value) {
    // strtol skips leading whitespace, so a leading space is refused here. Empty text must be
    // refused too, because strtol would read "" as 0 with `end` at the terminator.
    if (text.empty() || text[0] == ' ') {
        return false;
    }
    char* end = nullptr;
    // errno is cleared so that an ERANGE seen afterwards comes from this call. "12x" fails on
    // `*end`, while "99999999999999999999" fails on errno.
    errno = 0;
    value = std::strtol(text.c_str(), &end, 10);
    return errno == 0 && *end == '\0' && value >= low && value <= high;
}

Option flagOption(std::string name, char letter, std::string help, bool& target) {
    // The flag takes no value; setting `target` is all it does.
    return {std::move(name), letter, "", std::move(help),
            [&target](const std::string&, std::string&) {
                target = true;
                return true;
            }};
}

namespace {

std::function<bool(const std::string&, std::string&)> wholeNumber(
    const std::string& name, long low, long high, const std::function<void(int)>& keep) {
    return [name, low, high, keep](const std::string& value, std::string& error) {
        long number = 0;
        if (!parseWhole(value, low, high, number)) {
            error = "--" + name + " must be a whole number from " + std::to_string(low) + " to " +
                    std::to_string(high) + ", not '" + value + "'";
            return false;
        }
        // The cast is exact only while [low, high] lies within int's range.
        keep(static_cast<int>(number));
        return true;
    };
}

}  // namespace

Option integerOption(std::string name, char letter, std::string value, std::string help, long low,
                     long high, int& target) {
    // The closure copies `name` before it is moved into the Option, so error texts still name the
    // option.
    auto take = wholeNumber(name, low, high, [&target](int v) { target = v; });
    return {std::move(name), letter, std::move(value), std::move(help), std::move(take)};
}

Option integerOption(std::string name, char letter, std::string value, std::string help, long low,
                     long high, std::optional<int>& target) {
    // Setting the optional also records that the option was given at all.
    auto take = wholeNumber(name, low, high, [&target](int v) { target = v; });
    return {std::move(name), letter, std::move(value), std::move(help), std::move(take)};
}

Option textOption(std::string name, char letter, std::string value, std::string help,
                  std::string& target) {
    return {std::move(name), letter, std::move(value), std::move(help),
            [&target](const std::string& text, std::string&) {
                target = text;
                return true;
            }};
}

Option choiceOption(std::string name, char letter, std::string value, std::string help,
                    const std::vector<std::string>& choices, std::optional<std::string>& target) {
    // `name` and `choices` are copied into the closure and `target` is referenced; the move below
    // comes after.
    auto take = [name, choices, &target](const std::string& text, std::string& error) {
        for (const std::string& choice : choices) {
            if (text == choice) {
                target = text;
                return true;
            }
        }
        error = "--" + name + " must be " + listed(choices) + ", not '" + text + "'";
        return false;
    };
    return {std::move(name), letter, std::move(value), std::move(help), std::move(take)};
}

CommandLine::CommandLine(std::string tool, std::string synopsis, std::string about,
                         std::vector<Option> options)
    : name(std::move(tool)),
      synopsis(std::move(synopsis)),
      about(std::move(about)),
      options(std::move(options)) {}

const Option* CommandLine::find(const std::string& longName, char letter) const {
    for (const Option& option : options) {
        // An empty long name or a zero letter never matches. The first row in table order wins.
        if ((!longName.empty() && option.name == longName) ||
            (letter != 0 && option.letter == letter)) {
            return &option;
        }
    }
    return nullptr;
}

CommandLine::Outcome CommandLine::parse(const std::vector<std::string>& args,
                                        std::vector<std::string>& operands,
                                        std::string& error) const {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Everything after "--" is an operand, even text that starts with '-'.
        if (arg == "--") {
            operands.insert(operands.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                            args.end());
            break;
        }
        if (arg == "--help" || arg == "-h") {
            return Outcome::help;
        }
        if (arg == "--version") {
            return Outcome::version;
        }
        // A single "-" and any text not starting with '-' are operands.
        if (arg.size() < 2 || arg[0] != '-') {
            operands.push_back(arg);
            continue;
        }
        // --name, --name=value, -x, -xVALUE
        const bool isLong = arg[1] == '-';
        // Only the long form splits at '='. For "--block-size=64", equals is 12 and longName is
        // "block-size". With npos, `equals - 2` is huge, so substr takes the rest of the text.
        const std::size_t equals = isLong ? arg.find('=') : std::string::npos;
        const std::string longName = isLong ? arg.substr(2, equals - 2) : "";
        // A short form is looked up by its letter alone: "-b64" is found as 'b'.
        const Option* option = find(longName, isLong ? '\0' : arg[1]);
        // The spelling used in messages leaves out any value given with it.
        const std::string given = isLong ? "--" + longName : arg.substr(0, 2);
        if (option == nullptr) {
            error = "unknown option " + given;
            return Outcome::usageError;
        }
        std::string value;
        if (option->value.empty()) {
            // A flag given a value is refused, as in "--quiet=1" or "-qv"; short flags cannot be
            // grouped.
            if (equals != std::string::npos || (!isLong && arg.size() > 2)) {
                error = given + " takes no value";
                return Outcome::usageError;
            }
        } else if (equals != std::string::npos) {
            value = arg.substr(equals + 1);
        } else if (!isLong && arg.size() > 2) {
            value = arg.substr(2);
        } else if (i + 1 < args.size()) {
            // The next argument is taken as the value even if it starts with '-': "-b -5" gives
            // "-5". Advancing i keeps it from being parsed again.
            value = args[++i];
        } else {
            error = given + " needs a value (" + option->value + ")";
            return Outcome::usageError;
        }
        // `take` sets `error` itself when it refuses the value.
        if (!option->take(value, error)) {
            return Outcome::usageError;
        }
    }
    return Outcome::run;
}

namespace {

// One option's rows of the help text: its spelling, then its help, one
// line of help per row, aligned in one column.
std::string helpRows(const std::string& spelling, const std::string& help) {
    // Spellings up to 26 characters share their first row with the help; longer ones get a row of
    // their own above it.
    constexpr int kColumn = 26;
    std::string text;
    std::size_t start = 0;
    // `start <= help.size()` makes empty help still give one row, and a trailing "\n" give a final
    // blank row.
    for (bool first = true; start <= help.size(); first = false) {
        const std::size_t end = help.find('\n', start);
        const std::string line = help.substr(start, end - start);
        const bool own = first && spelling.size() <= kColumn;
        if (first && !own) {
            text += spelling + "\n";  // too long to share a row with its help
        }
        char row[256];
        // A row longer than the buffer is cut short by snprintf.
        std::snprintf(row, sizeof row, "%-*s %s\n", kColumn, own ? spelling.c_str() : "",
                      line.c_str());
        text += row;
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return text;
}

}  // namespace

std::string CommandLine::usage() const {
    std::string text = synopsis + about;
    for (const Option& option : options) {
        if (option.help.empty()) {
            continue;  // an inner option, for the tool's own use
        }
        std::string spelling = "  ";
        spelling += option.letter != 0 ? std::string("-") + option.letter + ", " : "    ";
        spelling += "--" + option.name + (option.value.empty() ? "" : " " + option.value);
        text += helpRows(spelling, option.help);
    }
    // --help and --version are handled by parse, not by the table, so their rows are added here.
    return text + helpRows("      --help", "this text") +
           helpRows("      --version", "the version and the commit it was built from");
}

int CommandLine::run(const std::vector<std::string>& args,
                     const std::function<int(const std::vector<std::string>&)>& body) const {
    std::vector<std::string> operands;
    std::string error;
    switch (parse(args, operands, error)) {
    // Help and version are answered on stdout with 0, and body is never called.
    case Outcome::help: std::fputs(usage().c_str(), stdout); return 0;
    case Outcome::version: std::printf("%s\n", versionText(name).c_str()); return 0;
    case Outcome::usageError: return usageError(error);
    case Outcome::run: break;
    }
    return body(operands);
}

int CommandLine::usageError(const std::string& what) const {
    std::fprintf(stderr, "%s: %s\n%s", name.c_str(), safeText(what).c_str(), synopsis.c_str());
    std::fprintf(stderr, "Try '%s --help' for every option.\n", name.c_str());
    return 2;
}

bool namesNothing(const std::string& path) {
    // "-" stands for a standard stream, so it always names something.
    if (path == "-") {
        return false;
    }
#if defined(_WIN32)
    // Names are UTF-8 here, and the narrow calls take the code page's.
    const DWORD found = GetFileAttributesW(widen(path).c_str());
    // The error is read straight after the call. Only not-found counts as nothing, so access
    // denied answers false and later becomes a failure rather than a usage error.
    const DWORD why = GetLastError();
    return found == INVALID_FILE_ATTRIBUTES &&
           (why == ERROR_FILE_NOT_FOUND || why == ERROR_PATH_NOT_FOUND);
#else
    struct stat status;
    // stat follows links, so a link to nothing answers true; EACCES and other errors answer false.
    return stat(path.c_str(), &status) != 0 && errno == ENOENT;
#endif
}

int failure(const std::string& tool, const std::string& what, int code) {
    std::fprintf(stderr, "%s: %s\n", tool.c_str(), safeText(what).c_str());
    return code;
}

void warning(const std::string& tool, const std::string& what) {
    std::fprintf(stderr, "%s: warning: %s\n", tool.c_str(), safeText(what).c_str());
}

std::string versionText(const std::string& tool) {
    // The version and commit come from the generated ostrel_version.h.
    return tool + " " + kOstrelVersion + " (commit " + kOstrelCommit + ")";
}

}  // namespace ostrel
