// The checker's frame: the command line, the battery run check by check in
// sandboxes of their own, the one check a child process runs, printing and
// the JSON report.
#include "ostrel/check/checker.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>

#include "check_context.h"
#include "fuzz_driver.h"
#include "isolation.h"
#include "ostrel/check/check.h"
#include "ostrel/host/alloc_watch.h"
#include "ostrel/host/child_guard.h"
#include "ostrel/host/host.h"
#include "ostrel/host/plugin_library.h"
#include "ostrel/host/sandbox.h"
#include "ostrel/tool/replaced_file.h"
#include "ostrel/tool/sandbox_note.h"
#include "ostrel/tool/text.h"
#include "report_file.h"

namespace ostrel {

namespace {

// The default branch covers skip and any other value.
const char* outcomeText(Outcome outcome) {
    switch (outcome) {
    case Outcome::pass: return "PASS";
    case Outcome::fail: return "FAIL";
    case Outcome::note: return "NOTE";
    default: return "SKIP";
    }
}

// Whether the options ask for a check: by its name or its group's.
bool chosen(const std::vector<std::string>& names, const Check& check) {
    // A name matches either exactly or as the group groupOf gives, so naming a group picks every
    // check in it.
    return std::find(names.begin(), names.end(), check.name) != names.end() ||
           std::find(names.begin(), names.end(), groupOf(check.name)) != names.end();
}

void print(const CheckOptions& options, const CheckResult& result) {
    // Each line is flushed as it is printed, so progress shows while later checks still run.
    if (!options.quiet) {
        std::printf("%s  %-30s %s\n", outcomeText(result.outcome), result.name.c_str(),
                    safeText(result.detail).c_str());
        std::fflush(stdout);
    }
}

}  // namespace

// ---- the parent: the battery ---------------------------------------------------

namespace {

// Why a check is not run, or nothing: every check of the list has a line
// in every report, run or not.
std::string whyLeftOut(const CheckOptions& options, const Check& check, bool ended,
                       const std::string& noInstance) {
    // The reasons are tried in order: an unloadable library outranks the rest, and strictness,
    // --only and --skip all come before the missing instance. A check left out for several reasons
    // therefore gives the first.
    if (ended) {
        return "the library does not load";
    }
    if (check.strictness > options.strictness) {
        return "runs from strictness " + std::to_string(check.strictness) + "; this run is at " +
               std::to_string(options.strictness);
    }
    if (!options.only.empty() && !chosen(options.only, check)) {
        return "left out by --only";
    }
    if (chosen(options.skip, check)) {
        return "left out by --skip";
    }
    return noInstance.empty() ? "" : "no instance came from loading.creates: " + noInstance;
}

}  // namespace

CheckRun runChecks(const CheckOptions& options) {
    CheckRun run;
    ReportFile report, junit;
    // Equal strings settle the question without sameFile; otherwise sameFile decides whether two
    // different names lead to one file.
    if (!options.json.empty() &&
        (options.json == options.junit || sameFile(options.json, options.junit))) {
        run.toolError = "--json and --junit name the same file, " + options.json +
                        "; one report would replace the other";
        return run;
    }
    // Both reports are started, and the JSON one receives an empty, incomplete result set before
    // any check runs.
    if (!report.start(options.json, "--json", options.plugin, run.toolError) ||
        !junit.start(options.junit, "--junit", options.plugin, run.toolError) ||
        !report.write(resultsJson(options, run.results, false), run.toolError)) {
        return run;  // an older report never stands for this run
    }
    if (!options.quiet) {
        std::printf("ostrel-check %s (strictness %d, seed %d)\n", safeText(options.plugin).c_str(),
                    options.strictness, options.seed);
        std::fflush(stdout);
    }
    std::string noInstance;  // why no instance can be made, once that is known
    // Set once loading.library fails; from then on every check is recorded as skipped.
    bool ended = false;
    for (const Check& check : allChecks()) {
        const std::string leftOut = whyLeftOut(options, check, ended, noInstance);
        if (!leftOut.empty()) {
            run.results.push_back({check.name, Outcome::skip, leftOut});
        } else {
            // Fuzzing checks go through runFuzzCheck, which also sees the results so far; every
            // other check runs alone through runIsolated.
            CheckResult result =
                check.fuzzes
                    ? runFuzzCheck(check, options, run.results, run.interrupted, run.toolError)
                    : runIsolated(check, options, run.interrupted, run.toolError);
            // An interruption or a tool error ends the loop before the result is kept, so a check
            // cut off midway never reaches the reports.
            if (run.interrupted || !run.toolError.empty()) {
                break;
            }
            run.results.push_back(result);
        }
        // Either the skip just added or the result of the check just run.
        const CheckResult& result = run.results.back();
        print(options, result);
        // The JSON file is rewritten in full after every check; a failed write ends the run with
        // toolError set.
        if (!report.write(resultsJson(options, run.results, false), run.toolError)) {
            return run;
        }
        if (result.name == "loading.library" && result.outcome == Outcome::fail) {
            ended = true;  // nothing else can run
        }
        // Only a loading.creates failure marked noInstance makes later checks skip, and its detail
        // becomes their reason.
        if (result.name == "loading.creates" && result.outcome == Outcome::fail &&
            result.noInstance) {
            noInstance = result.detail;
        }
    }
    // The summary line and the JSON "complete" flag both depend on this.
    const bool complete = !run.interrupted && run.toolError.empty();
    sayMissingProtection("ostrel-check");
    if (complete && !options.quiet) {
        int counts[4] = {0, 0, 0, 0};
        for (const CheckResult& result : run.results) {
            // Indexed by each outcome's integer value; the line below reads index 0 as passed, 1
            // as failed, 2 as skipped and 3 as noted.
            ++counts[static_cast<int>(result.outcome)];
        }
        // The "noted" part appears only when some check was noted. The temporary string lives
        // until the printf returns.
        std::printf("%d passed, %d failed, %d skipped%s\n%s\n", counts[0], counts[1], counts[2],
                    counts[3] == 0 ? "" : (", " + std::to_string(counts[3]) + " noted").c_str(),
                    usersVerdict(run.results).c_str());
        std::fflush(stdout);
    }
    std::string error;
    // The final JSON write marks the run complete when it is. When that write fails, JUnit is not
    // written. A write error is kept only when no earlier toolError exists, so the first trouble
    // is the one reported.
    if ((!report.write(resultsJson(options, run.results, complete), error) ||
         !junit.write(resultsJunit(options, run.results), error)) &&
        run.toolError.empty()) {
        run.toolError = error;
    }
    return run;
}

// ---- the child: one check ------------------------------------------------------

int runCheckHere(const CheckOptions& options, const std::string& token) {
    std::string error;
    // Joins the sandbox named by the token and gets the shared memory that the verdict goes into.
    std::unique_ptr<SharedMemory> memory = enterSandbox(token, error);
    const Check* check = findCheck(options.runCheck);
    // The memory must be large enough for a VerdictBox. An unknown check name is reported in place
    // of any sandbox error.
    if (memory == nullptr || memory->size() < sizeof(VerdictBox) || check == nullptr) {
        std::fprintf(
            stderr, "ostrel-check: %s\n",
            check == nullptr ? ("no check named " + options.runCheck).c_str() : error.c_str());
        return 2;
    }
    // The box lives in the shared memory. Its protocol version is set first; then the process
    // guard and the host's step and pace watches are pointed into it.
    VerdictBox& box = *static_cast<VerdictBox*>(memory->data());
    box.head.version = static_cast<std::int32_t>(child::kProtocolVersion);
    child::guardProcess(box.head);
    Host::watchSteps(&box.head.step);
    Host::watchPace(&box.pace);
    // A library that will not load is itself the verdict: it fails with the loader's error, and
    // the process leaves with code 0.
    auto library = PluginLibrary::load(options.plugin, error);
    if (library == nullptr) {
        writeVerdict(box, fail(error));
        child::leaveProcess(0);
    }
    // Both watches get the module's handle before any instance of the plug-in exists.
    alloc::watchModule(library->nativeHandle());
    child::guardModule(library->nativeHandle());
    // From here the context owns the library; unloadLibrary() is the only way to drop it early.
    CheckContext context(options, std::move(library));
    // Fuzz steps are read and written directly in the shared box.
    context.sequence = &box.sequence;
    writeVerdict(box, check->run(context));
    // The verdict is in. Leave at once, with the context still alive: what
    // the check left open is not closed and the plug-in is not unloaded, as
    // its teardown is no part of this check.
    std::fflush(nullptr);
    child::leaveProcess(0);
}

// args[0] and args[1] are the sandbox flag and its token. The rest, from --run-check on, is parsed
// as an ordinary checker command line and must leave exactly one operand, the plug-in.
int runCheckChild(const std::vector<std::string>& args) {
    CheckOptions options;
    const CommandLine commandLine = checkCommandLine(options);
    std::vector<std::string> operands;
    std::string error;
    if (args.size() < 2 ||
        commandLine.parse({args.begin() + 2, args.end()}, operands, error) !=
            CommandLine::Outcome::run ||
        operands.size() != 1) {
        std::fprintf(stderr, "ostrel-check: %s\n", error.c_str());
        return 2;
    }
    options.plugin = operands[0];
    return runCheckHere(options, args[1]);
}

// ---- reports -------------------------------------------------------------------

std::string usersVerdict(const std::vector<CheckResult>& results) {
    // Only failures are named, and they are split by whether hosts tolerate them. Passes, skips
    // and notes add nothing.
    std::vector<std::string> faults, tolerated;
    for (const CheckResult& result : results) {
        if (result.outcome == Outcome::fail) {
            (result.tolerated ? tolerated : faults).push_back(result.name);
        }
    }
    // "2 faults that ...: a, b"
    const auto listed = [](const std::vector<std::string>& names, const char* one, const char* many,
                           const char* what) {
        // For {"a", "b"} with " faults" and meet, this gives "2 faults that hosts in use would
        // meet: a, b"; with one name the singular word is used.
        std::string text = std::to_string(names.size()) + (names.size() == 1 ? one : many) + what;
        for (std::size_t i = 0; i < names.size(); ++i) {
            text += (i == 0 ? ": " : ", ") + names[i];
        }
        return text;
    };
    const char* meet = " that hosts in use would meet";
    // With no faults the line says "no fault seen that hosts in use would meet". Tolerated
    // breaches follow after a semicolon, only when there are any.
    std::string line = "for users: " + (faults.empty() ? std::string("no fault seen") + meet
                                                       : listed(faults, " fault", " faults", meet));
    if (!tolerated.empty()) {
        line += "; " + listed(tolerated, " breach", " breaches",
                              " of the interface's letter that hosts in use tolerate");
    }
    return line;
}

std::string resultsJson(const CheckOptions& options, const std::vector<CheckResult>& results,
                        bool complete) {
    // `complete` is false for every write made while checks run; the runner passes true only on
    // the final write of an uninterrupted run without a tool error.
    std::string json = "{\n  \"plugin\": " + jsonString(options.plugin) +
                       ",\n  \"strictness\": " + std::to_string(options.strictness) +
                       ",\n  \"seed\": " + std::to_string(options.seed) +
                       ",\n  \"complete\": " + (complete ? "true" : "false") + ",\n  \"checks\": [";
    for (std::size_t i = 0; i < results.size(); ++i) {
        char seconds[32];
        // Seconds with three decimals, written as a bare JSON number.
        std::snprintf(seconds, sizeof seconds, "%.3f", results[i].seconds);
        std::string occurrences;
        for (const std::string& occurrence : results[i].occurrences) {
            occurrences += (occurrences.empty() ? "" : ", ") + jsonString(occurrence);
        }
        // "tolerated" and "occurrences" appear only when set. Each check object goes on its own
        // line, with a comma before every object but the first.
        json += std::string(i == 0 ? "\n" : ",\n") +
                "    {\"name\": " + jsonString(results[i].name) +
                ", \"group\": " + jsonString(groupOf(results[i].name)) +
                ", \"result\": " + jsonString(outcomeText(results[i].outcome)) +
                ", \"detail\": " + jsonString(results[i].detail) +
                (results[i].tolerated ? ", \"tolerated\": true" : "") +
                (occurrences.empty() ? "" : ", \"occurrences\": [" + occurrences + "]") +
                ", \"seconds\": " + seconds + "}";
    }
    return json + "\n  ]\n}\n";
}

namespace {

// Text for XML: what is not UTF-8 or is a control character shown as an
// escape (as on a terminal), and the markup's own characters as entities.
std::string xmlText(const std::string& text) {
    // safeText runs first, so the escaping below sees its output. Apostrophes are left as they
    // are, since every attribute written here is double-quoted.
    std::string out;
    for (char c : safeText(text)) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

}  // namespace

// The same counts string is placed on both the testsuites and the testsuite element.
std::string resultsJunit(const CheckOptions& options, const std::vector<CheckResult>& results) {
    int failures = 0, skipped = 0;
    double total = 0.0;
    for (const CheckResult& result : results) {
        failures += result.outcome == Outcome::fail ? 1 : 0;
        skipped += result.outcome == Outcome::skip ? 1 : 0;
        total += result.seconds;
    }
    char counts[128];
    // tests counts every result. failures and skipped count their own outcomes, so passes and
    // notes appear only in tests.
    std::snprintf(counts, sizeof counts,
                  " tests=\"%zu\" failures=\"%d\" skipped=\"%d\" time=\"%.3f\"", results.size(),
                  failures, skipped, total);
    std::string xml = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n") +
                      "<testsuites name=\"ostrel-check\"" + counts + ">\n" +
                      "  <testsuite name=\"" + xmlText(options.plugin) + "\"" + counts + ">\n";
    for (const CheckResult& result : results) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.3f", result.seconds);
        xml += "    <testcase classname=\"ostrel-check." + xmlText(groupOf(result.name)) +
               "\" name=\"" + xmlText(result.name) + "\" time=\"" + seconds + "\">";
        const std::string detail = xmlText(result.detail);
        switch (result.outcome) {
        case Outcome::fail: {
            // The message attribute holds the detail alone; the element body adds each occurrence
            // on its own line.
            std::string body = detail;
            for (const std::string& occurrence : result.occurrences) {
                body += "\n" + xmlText(occurrence);
            }
            xml += "<failure message=\"" + detail + "\">" + body + "</failure>";
            break;
        }
        case Outcome::skip: xml += "<skipped message=\"" + detail + "\"/>"; break;
        // A note is neither failure nor skip here; it shows as output text marked NOTE.
        case Outcome::note: xml += "<system-out>NOTE: " + detail + "</system-out>"; break;
        case Outcome::pass: xml += "<system-out>" + detail + "</system-out>"; break;
        }
        xml += "</testcase>\n";
    }
    return xml + "  </testsuite>\n</testsuites>\n";
}

std::string checkList() {
    std::string list;
    for (const Check& check : allChecks()) {
        char line[160];
        // Name padded to 30 columns, then the strictness in 2; a line longer than 159 characters
        // is cut off.
        std::snprintf(line, sizeof line, "%-30s %2d  %s\n", check.name, check.strictness,
                      check.what);
        list += line;
    }
    return list;
}

// ---- the command line ----------------------------------------------------------

namespace {

// --only and --skip: names of checks or groups, separated by commas, the
// option given as often as wanted.
Option namesOption(const char* name, const char* help, std::vector<std::string>& names) {
    // The lambda holds `name` for its error text and `names` by reference, so each use of the
    // option appends to the same list.
    return {name, 0, "NAMES", std::string(help) + " (names separated by commas)",
            [name, &names](const std::string& value, std::string& error) {
                std::size_t start = 0;
                for (;;) {
                    // Splits at commas: "a,b" yields "a" and then "b". The first unknown item
                    // fails the whole option, although the items before it are already appended.
                    const std::size_t comma = value.find(',', start);
                    const std::string item = value.substr(start, comma - start);
                    const bool known = std::any_of(
                        allChecks().begin(), allChecks().end(),
                        [&](const Check& c) { return item == c.name || item == groupOf(c.name); });
                    if (!known) {
                        error = "--" + std::string(name) + ": no check or group named '" + item +
                                "' (ostrel-check --list-checks names them)";
                        return false;
                    }
                    names.push_back(item);
                    // No comma is left, so this item was the last.
                    if (comma == std::string::npos) {
                        return true;
                    }
                    start = comma + 1;
                }
            }};
}

}  // namespace

// Every option writes straight into `o`, which must outlive the returned CommandLine's parsing.
CommandLine checkCommandLine(CheckOptions& o) {
    return CommandLine(
        "ostrel-check",
        "Usage: ostrel-check [options] PLUGIN\n"
        "  or:  ostrel-check --list-checks\n",
        "Loads PLUGIN and puts it through host-like checks, each in a process of its\n"
        "own; prints PASS, FAIL, NOTE or SKIP for each, then a summary and a line for\n"
        "users that sets the failures hosts in use would meet apart from breaches of\n"
        "the interface's letter that they tolerate. Exit code: 0 nothing failed,\n"
        "1 a check failed, 2 a usage error or the checker's own trouble (a report\n"
        "that cannot be written).\n",
        {
            integerOption("strictness", 's', "N",
                          "1 to 10 (5): higher runs more checks and more rounds", 1, 10,
                          o.strictness),
                integerOption("seed", 0, "N", "seed of every random value (1)", 0, 0x7FFFFFFF,
                              o.seed),
                textOption("json", 'j', "FILE",
                           "also write the results to FILE as JSON, after every check", o.json),
                integerOption("timeout", 't', "S",
                              "seconds a call may go unanswered before the check fails\n"
                              "as hung, and a check may take beyond the real time of the\n"
                              "audio processed before it fails as slow (default: per\n"
                              "check, growing with strictness)",
                              1, 86400, o.timeout),
                {"no-timing", 0, "", "skip checks that only measure time",
                 [&o](const std::string&, std::string&) {
                     // Takes no value; it only turns timing checks off.
                     o.timing = false;
                     return true;
                 }},
                flagOption("list-checks", 0, "list the checks with the strictness each starts at",
                           o.listChecks),
                namesOption("only", "run only these checks or groups", o.only),
                namesOption("skip", "leave these checks or groups out", o.skip),
                textOption("junit", 0, "FILE",
                           "also write the results to FILE as JUnit XML, at the end", o.junit),
                textOption("replay", 0, "FILE",
                           "run the host steps of FILE, a replay the fuzzer wrote,\n"
                           "instead of the checks, and show where the fault appears",
                           o.replay),
                textOption("run-check", 0, "NAME", "", o.runCheck),  // the child's own
#if !defined(_WIN32)
                choiceOption("isolation", 0, "files",
                             "keep a plug-in not trusted yet from changing any file (Landlock)\n"
                             "and from the network; Linux plug-ins only",
                             {"files"}, o.isolation),
#endif
        });
}

}  // namespace ostrel
