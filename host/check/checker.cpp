// The checker's frame: command line, running the battery with a guard that
// turns a crash into a failed check, printing and JSON.
#include "checker.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "battery.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace ostrel {

const char* const kCheckUsage =
    "usage: ostrel-check [--strictness 1-10] [--seed N] [--json FILE] [--no-timing] PLUGIN\n"
    "Loads PLUGIN and puts it through host-like checks; prints PASS, FAIL or\n"
    "SKIP for each and exits 0 only when nothing failed.\n"
    "  --strictness N   1 to 10 (5): higher runs more checks and more rounds\n"
    "  --seed N         seed of every random value (1)\n"
    "  --json FILE      also write the results to FILE as JSON\n"
    "  --no-timing      skip checks that only measure time\n";

namespace {

// ---- crash guard -----------------------------------------------------------

// The check running now, for the crash report. A plug-in that crashes
// takes the checker with it; the last words name the check.
const char* volatile runningCheck = "loading";

void writeRaw(const char* text) {
#if defined(_WIN32)
    DWORD written;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, static_cast<DWORD>(std::strlen(text)),
              &written, nullptr);
#else
    ssize_t ignored = write(STDOUT_FILENO, text, std::strlen(text));
    (void)ignored;
#endif
}

void reportCrash(const char* what) {
    writeRaw("FAIL  ");
    writeRaw(runningCheck);
    writeRaw("  the plug-in crashed (");
    writeRaw(what);
    writeRaw("); no further checks ran\n");
}

#if defined(_WIN32)
LONG WINAPI onCrash(EXCEPTION_POINTERS* info) {
    char code[32];
    std::snprintf(code, sizeof code, "exception 0x%08lX",
                  static_cast<unsigned long>(info->ExceptionRecord->ExceptionCode));
    reportCrash(code);
    ExitProcess(3);
}
void guardCrashes() { SetUnhandledExceptionFilter(onCrash); }
#else
extern "C" void onCrash(int signal) {
    reportCrash(signal == SIGSEGV ? "segmentation fault"
                : signal == SIGBUS ? "bus error"
                : signal == SIGFPE ? "arithmetic fault"
                : signal == SIGILL ? "illegal instruction"
                                   : "abort");
    _exit(3);
}
void guardCrashes() {
    for (int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
        std::signal(signal, onCrash);
    }
}
#endif

const char* outcomeText(Outcome outcome) {
    switch (outcome) {
    case Outcome::pass: return "PASS";
    case Outcome::fail: return "FAIL";
    default: return "SKIP";
    }
}

std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

bool parseNumber(const std::string& text, long low, long high, long& value) {
    char* end = nullptr;
    value = std::strtol(text.c_str(), &end, 10);
    return !text.empty() && *end == '\0' && value >= low && value <= high;
}

}  // namespace

// ---- the battery's reporter -------------------------------------------------

void Reporter::record(const std::string& name, const Verdict& verdict) {
    results.push_back({name, verdict.outcome, verdict.detail});
    if (!quiet) {
        std::printf("%s  %-30s %s\n", outcomeText(verdict.outcome), name.c_str(),
                    verdict.detail.c_str());
        std::fflush(stdout);
    }
}

void Reporter::entering(const char* name) { runningCheck = name; }

// ---- entry points -----------------------------------------------------------

std::vector<CheckResult> runChecks(const CheckOptions& options) {
    guardCrashes();
    Reporter reporter(options.quiet);
    if (!options.quiet) {
        std::printf("ostrel-check %s (strictness %d, seed %u)\n", options.plugin.c_str(),
                    options.strictness, static_cast<unsigned>(options.seed));
    }
    runBattery(options, reporter);

    int counts[3] = {0, 0, 0};
    for (const CheckResult& result : reporter.results) {
        ++counts[static_cast<int>(result.outcome)];
    }
    if (!options.quiet) {
        std::printf("%d passed, %d failed, %d skipped\n", counts[0], counts[1], counts[2]);
    }
    return reporter.results;
}

std::string resultsJson(const CheckOptions& options, const std::vector<CheckResult>& results) {
    std::string json = "{\n  \"plugin\": " + jsonString(options.plugin) +
                       ",\n  \"strictness\": " + std::to_string(options.strictness) +
                       ",\n  \"seed\": " + std::to_string(options.seed) + ",\n  \"checks\": [";
    for (std::size_t i = 0; i < results.size(); ++i) {
        json += std::string(i == 0 ? "\n" : ",\n") + "    {\"name\": " +
                jsonString(results[i].name) + ", \"result\": " +
                jsonString(outcomeText(results[i].outcome)) +
                ", \"detail\": " + jsonString(results[i].detail) + "}";
    }
    return json + "\n  ]\n}\n";
}

bool parseCheckOptions(const std::vector<std::string>& args, CheckOptions& options,
                       std::string& error) {
    std::vector<std::string> positional;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= args.size()) {
                error = arg + " needs a value";
                return false;
            }
            out = args[++i];
            return true;
        };
        std::string text;
        long number;
        if (arg == "--strictness") {
            if (!value(text) || !parseNumber(text, 1, 10, number)) {
                error = error.empty() ? "--strictness must be 1 to 10" : error;
                return false;
            }
            options.strictness = static_cast<int>(number);
        } else if (arg == "--seed") {
            if (!value(text) || !parseNumber(text, 0, 0x7FFFFFFF, number)) {
                error = error.empty() ? "--seed must be a whole number" : error;
                return false;
            }
            options.seed = static_cast<std::uint32_t>(number);
        } else if (arg == "--json") {
            if (!value(options.json)) {
                return false;
            }
        } else if (arg == "--no-timing") {
            options.timing = false;
        } else if (arg == "--help" || arg == "-h") {
            error.clear();
            return false;
        } else if (arg.size() > 1 && arg[0] == '-') {
            error = "unknown option " + arg;
            return false;
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.size() != 1) {
        error = "one PLUGIN is needed";
        return false;
    }
    options.plugin = positional[0];
    return true;
}

}  // namespace ostrel
