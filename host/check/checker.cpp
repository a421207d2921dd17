// The checker's frame: the command line, the battery run check by check in
// processes of their own, the one check a child process runs, printing and
// the JSON report.
#include "ostrel/check/checker.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "check_context.h"
#include "isolation.h"
#include "ostrel/check/check.h"
#include "ostrel/host/alloc_watch.h"
#include "ostrel/host/plugin_library.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace ostrel {

const char* const kCheckUsage =
    "usage: ostrel-check [--strictness 1-10] [--seed N] [--json FILE] [--timeout SECONDS]\n"
    "                    [--no-timing] PLUGIN\n"
    "       ostrel-check --list-checks\n"
    "Loads PLUGIN and puts it through host-like checks, each in a process of its\n"
    "own; prints PASS, FAIL or SKIP for each. Exit code: 0 nothing failed, 1 a\n"
    "check failed, 2 a usage error or a report that could not be written.\n"
    "  --strictness N   1 to 10 (5): higher runs more checks and more rounds\n"
    "  --seed N         seed of every random value (1)\n"
    "  --json FILE      also write the results to FILE as JSON, after every check\n"
    "  --timeout S      seconds a check may run before it fails as hung\n"
    "                   (default: per check, growing with strictness)\n"
    "  --no-timing      skip checks that only measure time\n"
    "  --list-checks    list the checks with the strictness each starts at\n";

namespace {

// Any value other than pass or fail prints as SKIP.
const char* outcomeText(Outcome outcome) {
    switch (outcome) {
    case Outcome::pass: return "PASS";
    case Outcome::fail: return "FAIL";
    default: return "SKIP";
    }
}

// The length of the UTF-8 sequence starting at `i`, or 0 if none is there.
std::size_t utf8Length(const std::string& text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    // Leads below 0xC2 are ASCII, continuation bytes or overlong two-byte starts, and leads from
    // 0xF5 would pass U+10FFFF, so these answer 0; 0xC3, for example, starts a two-byte sequence.
    const std::size_t length = lead < 0xC2   ? 0
                               : lead < 0xE0 ? 2
                               : lead < 0xF0 ? 3
                               : lead < 0xF5 ? 4
                                             : 0;
    // A sequence cut short by the end of the text is not UTF-8.
    if (length == 0 || i + length > text.size()) {
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) {
            return 0;
        }
    }
    // No overlong three- and four-byte forms, no surrogates, nothing past U+10FFFF.
    const unsigned char second = byte(i + 1);
    // Rules out, for example, E0 80 80 (an overlong form of U+0000) and ED A0 80 (a surrogate).
    if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) ||
        (lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second > 0x8F)) {
        return 0;
    }
    return length;
}

// A JSON string. Bytes that are not UTF-8 (a file name in another encoding,
// a plug-in's text) are escaped as the characters of the same number, so
// the document stays valid and nothing is lost.
std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            ++i;
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
            ++i;
        } else if (const std::size_t length = c >= 0x80 ? utf8Length(text, i) : 0) {
            out += text.substr(i, length);
            i += length;
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
            ++i;
        }
    }
    return out + "\"";
}

// Writes `text` to a file beside `path` and renames it into place, so that
// a reader sees the old report or the new one, never half of one.
bool writeAtomically(const std::string& path, const std::string& text) {
    // The partial file lies beside the report, so the rename stays within one folder.
    const std::string partial = path + ".partial";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out << text;
        // flush reports a failed open or write; the closing brace then closes the file before it
        // is renamed.
        if (!out.flush()) {
            return false;
        }
    }
#if defined(_WIN32)
    // MOVEFILE_REPLACE_EXISTING lets the move overwrite an earlier report, which MoveFileEx
    // otherwise refuses.
    return MoveFileExA(partial.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
#else
    return std::rename(partial.c_str(), path.c_str()) == 0;
#endif
}

bool parseNumber(const std::string& text, long low, long high, long& value) {
    char* end = nullptr;
    value = std::strtol(text.c_str(), &end, 10);
    // Rejects empty text and trailing characters: for "12x", end stops at 'x' and the parse fails,
    // as does any number outside low..high.
    return !text.empty() && *end == '\0' && value >= low && value <= high;
}

// Scratch files of this run: one verdict and one log per check.
std::string scratchName(const std::string& check, const char* kind) {
    // Computed once per process, so every scratch file of one battery shares the same stamp.
    static const std::string run =
        std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    return scratchFolder() + "/ostrel-check-" + run + "-" + check + kind;
}

CheckResult runIsolated(const Check& check, const CheckOptions& options) {
    // An explicit --timeout applies to every check; otherwise each check gets defaultTimeout for
    // its strictness.
    const int timeout =
        options.timeout > 0 ? options.timeout : defaultTimeout(check, options.strictness);
    const std::string verdict = scratchName(check.name, ".verdict");
    const std::string log = scratchName(check.name, ".log");
    std::vector<std::string> arguments{"--run-check",  check.name,
                                       "--verdict",    verdict,
                                       "--strictness", std::to_string(options.strictness),
                                       "--seed",       std::to_string(options.seed)};
    if (!options.timing) {
        arguments.push_back("--no-timing");
    }
    // "--" makes the child read the plug-in path as positional even if it starts with '-'.
    arguments.insert(arguments.end(), {"--", options.plugin});
    // The child is this same program unless options.checker names another.
    const std::string program = options.checker.empty() ? selfPath() : options.checker;
    const ChildEnd end = runChild(program, arguments, log, timeout);
    // verdictOfChild reads both scratch files, so they are removed only after it returns.
    const Verdict said = verdictOfChild(end, verdict, log, timeout);
    std::remove(verdict.c_str());
    std::remove(log.c_str());
    // The reported time is how long the child ran, as runChild measured it.
    return {check.name, said.outcome, said.detail, end.seconds};
}

}  // namespace

// ---- the parent: the battery ---------------------------------------------------

CheckRun runChecks(const CheckOptions& options) {
    CheckRun run;
    // Writes the JSON report if one was asked for; after the first failed write, jsonError keeps
    // its reason and no further writes are tried.
    auto report = [&](bool complete) {
        if (!options.json.empty() && run.jsonError.empty() &&
            !writeAtomically(options.json, resultsJson(options, run.results, complete))) {
            run.jsonError = "cannot write " + options.json;
        }
    };
    if (!options.quiet) {
        std::printf("ostrel-check %s (strictness %d, seed %u)\n", options.plugin.c_str(),
                    options.strictness, static_cast<unsigned>(options.seed));
        std::fflush(stdout);
    }
    report(false);  // an older report never stands for this run
    for (const Check& check : allChecks()) {
        // Checks whose starting strictness is above the chosen level are left out and appear
        // nowhere in the results.
        if (check.strictness > options.strictness) {
            continue;
        }
        run.results.push_back(runIsolated(check, options));
        const CheckResult& result = run.results.back();
        if (!options.quiet) {
            std::printf("%s  %-30s %s\n", outcomeText(result.outcome), result.name.c_str(),
                        result.detail.c_str());
            std::fflush(stdout);
        }
        report(false);
        // Every later check needs the library loaded, so its failure ends the loop.
        if (result.name == "loading.library" && result.outcome == Outcome::fail) {
            break;  // nothing else can run
        }
    }
    int counts[3] = {0, 0, 0};
    for (const CheckResult& result : run.results) {
        // Indexed by the enum's order pass, fail, skip, which the summary line below relies on.
        ++counts[static_cast<int>(result.outcome)];
    }
    if (!options.quiet) {
        std::printf("%d passed, %d failed, %d skipped\n", counts[0], counts[1], counts[2]);
        std::fflush(stdout);
    }
    // The last write marks the report complete.
    report(true);
    return run;
}

// ---- the child: one check ------------------------------------------------------

int runCheckHere(const CheckOptions& options) {
    const Check* check = findCheck(options.runCheck);
    if (check == nullptr) {
        std::fprintf(stderr, "ostrel-check: no check named %s\n", options.runCheck.c_str());
        return 2;
    }
    // Opened before the crash guard is installed, so that a crash handler already has the file to
    // write into.
    if (!openVerdictFile(options.verdictFile)) {
        std::fprintf(stderr, "ostrel-check: cannot write %s\n", options.verdictFile.c_str());
        return 2;
    }
    guardCrashes();
    std::string error;
    // A load failure becomes this check's verdict rather than an exit code, so the parent reports
    // it like any other failure.
    auto library = PluginLibrary::load(options.plugin, error);
    if (library == nullptr) {
        writeVerdict(fail(error));
    } else {
        // The plug-in's module is registered with the allocation watch before any check code calls
        // into it.
        alloc::watchModule(library->nativeHandle());
        CheckContext context(options, *library);
        writeVerdict(check->run(context));
    }
    // The verdict is in. Leave without closing what the check left open or
    // unloading the plug-in: its teardown is no part of this check.
    std::fflush(nullptr);
    std::_Exit(0);
}

// ---- reports -------------------------------------------------------------------

std::string resultsJson(const CheckOptions& options, const std::vector<CheckResult>& results,
                        bool complete) {
    // Strings pass through jsonString, and numbers are written bare.
    std::string json = "{\n  \"plugin\": " + jsonString(options.plugin) +
                       ",\n  \"strictness\": " + std::to_string(options.strictness) +
                       ",\n  \"seed\": " + std::to_string(options.seed) +
                       ",\n  \"complete\": " + (complete ? "true" : "false") + ",\n  \"checks\": [";
    for (std::size_t i = 0; i < results.size(); ++i) {
        char seconds[32];
        // Seconds are fixed to three decimals, so 1.23456 becomes 1.235.
        std::snprintf(seconds, sizeof seconds, "%.3f", results[i].seconds);
        json +=
            std::string(i == 0 ? "\n" : ",\n") + "    {\"name\": " + jsonString(results[i].name) +
            ", \"group\": " + jsonString(groupOf(results[i].name)) +
            ", \"result\": " + jsonString(outcomeText(results[i].outcome)) +
            ", \"detail\": " + jsonString(results[i].detail) + ", \"seconds\": " + seconds + "}";
    }
    return json + "\n  ]\n}\n";
}

std::string checkList() {
    std::string list;
    for (const Check& check : allChecks()) {
        char line[160];
        // The name is padded to 30 columns and the strictness to 2, so the descriptions line up;
        // snprintf cuts any line longer than the buffer.
        std::snprintf(line, sizeof line, "%-30s %2d  %s\n", check.name, check.strictness,
                      check.what);
        list += line;
    }
    return list;
}

// ---- the command line ----------------------------------------------------------

bool parseCheckOptions(const std::vector<std::string>& args, CheckOptions& options,
                       std::string& error) {
    std::vector<std::string> positional;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Takes the next argument as this option's value and advances i past it, so the value is
        // not read again as an option.
        auto value = [&](std::string& out) {
            if (i + 1 >= args.size()) {
                error = arg + " needs a value";
                return false;
            }
            out = args[++i];
            return true;
        };
        auto number = [&](long low, long high, long& out, const char* what) {
            std::string text;
            if (!value(text) || !parseNumber(text, low, high, out)) {
                // Keeps the more specific "needs a value" message when value already failed.
                error = error.empty() ? arg + " must be " + what : error;
                return false;
            }
            return true;
        };
        long n = 0;
        if (arg == "--strictness") {
            if (!number(1, 10, n, "1 to 10")) {
                return false;
            }
            options.strictness = static_cast<int>(n);
        } else if (arg == "--seed") {
            // Bounded to 0x7FFFFFFF so the value fits a long on every platform before the cast to
            // uint32_t.
            if (!number(0, 0x7FFFFFFF, n, "a whole number")) {
                return false;
            }
            options.seed = static_cast<std::uint32_t>(n);
        } else if (arg == "--timeout") {
            if (!number(1, 86400, n, "1 to 86400 seconds")) {
                return false;
            }
            options.timeout = static_cast<int>(n);
        } else if (arg == "--json") {
            if (!value(options.json)) {
                return false;
            }
        } else if (arg == "--run-check") {
            if (!value(options.runCheck)) {
                return false;
            }
        } else if (arg == "--verdict") {
            if (!value(options.verdictFile)) {
                return false;
            }
        } else if (arg == "--no-timing") {
            options.timing = false;
        } else if (arg == "--list-checks") {
            options.listChecks = true;
        } else if (arg == "--help" || arg == "-h") {
            // An empty error tells the caller this was --help, not a mistake.
            error.clear();
            return false;
        } else if (arg == "--") {
            // Everything after "--" is positional, even if it looks like an option.
            positional.insert(positional.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                              args.end());
            break;
        } else if (arg.size() > 1 && arg[0] == '-') {
            error = "unknown option " + arg;
            return false;
        } else {
            positional.push_back(arg);
        }
    }
    // --list-checks needs no plug-in.
    if (options.listChecks) {
        return true;
    }
    // Exactly one plug-in is needed: none and two both fail.
    if (positional.size() != 1) {
        error = "one PLUGIN is needed";
        return false;
    }
    options.plugin = positional[0];
    return true;
}

}  // namespace ostrel
