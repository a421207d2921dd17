/*
 * Runs the fuzzing check in its own process and turns a failure into a short, replayable sequence.
 * When the check fails with a fault, the sequence it reports is parsed, cut after the fault's step
 * and shrunk by `fuzz::shrink`, whose test replays each candidate through `runIsolated` in a fresh
 * process and accepts it only when the same kind of fault comes back. The result is replayed once
 * more to see whether the fault recurs, then written to a replay file, and its steps go into the
 * result's occurrences. `runReplay` runs such a file once and prints each step, marking the one
 * where the fault appeared. The `interrupted` flag and the `trouble` text are shared by every
 * call, and each replay first checks them, so an interruption or a failure to run stops all
 * further processes.
 */
#include "fuzz_driver.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "fuzz_steps.h"
#include "isolation.h"
#include "ostrel/tool/text.h"
#include "report_file.h"

namespace ostrel {

namespace {

// Index 0 is empty so that run numbers, which count from 1, index the table directly.
const char* const kRunNames[] = {"", "alone", "beside a second instance",
                                 "alone, outputs holding a signal"};

// Any run number outside 1 to 3 reads as "a run" rather than indexing past the table.
std::string runName(int run) { return run >= 1 && run <= 3 ? kRunNames[run] : "a run"; }

// The first check in `allChecks()` with `fuzzes` set, or null when there is none.
const Check* fuzzingCheck() {
    for (const Check& check : allChecks()) {
        if (check.fuzzes) {
            return &check;
        }
    }
    return nullptr;
}

// Whether the plug-in randomises its output on purpose, as
// processing.deterministic notes: then runs' outputs are not compared.
bool randomises(const std::vector<CheckResult>& before, const CheckOptions& options,
                bool& interrupted, std::string& trouble) {
    // A result already in `before` is used unless it was skipped; otherwise the check is run on
    // its own here, and only a note counts as randomising.
    const char* const name = "processing.deterministic";
    for (const CheckResult& result : before) {
        if (result.name == name && result.outcome != Outcome::skip) {
            return result.outcome == Outcome::note;
        }
    }
    const Check* deterministic = findCheck(name);
    return deterministic != nullptr &&
           runIsolated(*deterministic, options, interrupted, trouble).outcome == Outcome::note;
}

std::string replayText(const fuzz::Steps& steps) { return "# replay\n" + fuzz::stepsText(steps); }

// Where a fault appeared: "at step 3 (run 1 of 3, beside a second
// instance)", or after the last step for blocks still held.
std::string whereFound(const SequenceIo& io, std::size_t steps) {
    // `io.step` counts from 0 and is shown from 1, so step 2 of 5 reads "at step 3"; a step at or
    // past the count, as for a leak found once the instance closed, reads "after the last step".
    const std::string step = static_cast<std::size_t>(io.step) >= steps
                                 ? "after the last step"
                                 : "at step " + std::to_string(io.step + 1);
    return step + " (run " + std::to_string(io.run) + " of 3, " + runName(io.run) + ")";
}

// A failing sequence cut after the step of its fault, then shrunk. `io`
// becomes the last replay that still failed.
fuzz::Steps shrunk(const Check& check, const CheckOptions& options, SequenceIo& io,
                   std::string& detail, bool& interrupted, std::string& trouble) {
    fuzz::Steps steps;
    std::string error;
    fuzz::parseSteps(io.sequenceSteps, steps, error);
    // A fault at step 4 of a 10-step sequence keeps steps 0 to 4, that is 5 steps; a leak is kept
    // whole because it shows only after the last step.
    if (io.fault != fuzz::Fault::leak && static_cast<std::size_t>(io.step) < steps.size()) {
        steps.resize(static_cast<std::size_t>(io.step) + 1);
    }
    const fuzz::Fault fault = io.fault;
    const bool compare = io.compare;
    // A candidate counts as failing only when its replay finds the same fault kind; each success
    // overwrites `io` and `detail`, so they end as the last failing replay. Once interrupted or in
    // trouble every candidate is refused, so shrinking finishes without starting more processes.
    return fuzz::shrink(steps, [&](const fuzz::Steps& candidate) {
        if (interrupted || !trouble.empty()) {
            return false;
        }
        SequenceIo replay;
        replay.steps = replayText(candidate);
        replay.compare = compare;
        const CheckResult result = runIsolated(check, options, interrupted, trouble, &replay);
        if (replay.fault != fault) {
            return false;
        }
        io = replay;
        detail = result.detail;
        return true;
    });
}

// "dir/Verb.dll" gives "Verb"; a name with no dot is kept whole, since `rfind` returns npos and
// `substr(0, npos)` takes everything.
std::string fileStem(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return name.substr(0, name.rfind('.'));
}

// Whether the fault shows again in one more replay of the steps it shrank
// to: one that comes and goes (uninitialised memory, a clock) may not.
bool recurs(const Check& check, const CheckOptions& options, const SequenceIo& io,
            const fuzz::Steps& minimal, bool& interrupted, std::string& trouble) {
    SequenceIo again;
    again.steps = replayText(minimal);
    again.compare = io.compare;
    // Only the fault kind of this replay is compared; its verdict text is not used.
    runIsolated(check, options, interrupted, trouble, &again);
    return again.fault == io.fault;
}

// The replay file, PLUGIN-STEM.seedN.replay in the current folder: what the
// report says of it.
std::string writeReplay(const CheckOptions& options, const fuzz::Steps& minimal,
                        const std::string& found) {
    // A plug-in "/x/Verb.so" with seed 7 gives "Verb.seed7.replay" in the current folder.
    const std::string file =
        fileStem(options.plugin) + ".seed" + std::to_string(options.seed) + ".replay";
    ReportFile replay;
    std::string error;
    // If starting or writing the file fails, `error` says why and the text returned says so; the
    // steps still reach the report through the result's occurrences.
    if (replay.start(file, "the replay file", options.plugin, error) &&
        replay.write("# ostrel-check --replay " + file + " " + options.plugin + "\n# " + found +
                         "\n" + fuzz::stepsText(minimal),
                     error)) {
        return "; replay: ostrel-check --replay " + file + " PLUGIN";
    }
    return "; no replay file (" + error + "), the steps are in the report";
}

}  // namespace

CheckResult runFuzzCheck(const Check& check, const CheckOptions& options,
                         const std::vector<CheckResult>& before, bool& interrupted,
                         std::string& trouble) {
    const auto started = std::chrono::steady_clock::now();
    SequenceIo io;
    // When the plug-in randomises on purpose, runs' outputs are not compared with one another.
    io.compare = !randomises(before, options, interrupted, trouble);
    CheckResult result = runIsolated(check, options, interrupted, trouble, &io);
    // Only a failure that names a fault can be shrunk; any other outcome, or an interruption or
    // trouble, is returned as it came.
    if (result.outcome != Outcome::fail || io.fault == fuzz::Fault::none || interrupted ||
        !trouble.empty()) {
        return result;
    }
    fuzz::Steps drawn;
    std::string error;
    fuzz::parseSteps(io.sequenceSteps, drawn, error);
    const std::string origin =
        "sequence " + std::to_string(io.sequence) + " of seed " + std::to_string(options.seed);
    std::string detail = result.detail;
    fuzz::Steps minimal = shrunk(check, options, io, detail, interrupted, trouble);
    // Plainer values may have moved the fault: what follows it is no part.
    if (io.fault != fuzz::Fault::leak && static_cast<std::size_t>(io.step) + 1 < minimal.size()) {
        // Shrinking may have moved the fault to an earlier step, so the steps after it are dropped
        // again.
        minimal.resize(static_cast<std::size_t>(io.step) + 1);
    }
    // The extra replay runs only while nothing has gone wrong; once interrupted or in trouble the
    // check gives an empty result instead of a half-shrunk one.
    const bool again = !interrupted && trouble.empty() &&
                       recurs(check, options, io, minimal, interrupted, trouble);
    if (interrupted || !trouble.empty()) {
        return {};
    }
    const std::string found = detail + ", " + whereFound(io, minimal.size());
    result.detail = found + ", in " + origin + ", shrunk from " + std::to_string(drawn.size()) +
                    " steps to " + std::to_string(minimal.size()) +
                    (again ? ""
                           : " (it did not appear again in one more replay of these steps: it "
                             "comes and goes)") +
                    writeReplay(options, minimal, origin + ": " + found);
    // The occurrences become the minimal steps, one text per step, in the form a replay file uses.
    result.occurrences.clear();
    for (const fuzz::Step& step : minimal) {
        result.occurrences.push_back(fuzz::stepText(step));
    }
    result.tolerated = false;
    result.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return result;
}

// Exits with 2 when the file cannot be read or parsed, on interruption, on trouble or on a skip;
// with 1 when the fault appears; with 0 when it does not.
int runReplay(const CheckOptions& options, std::string& usage) {
    std::ifstream in(options.replay, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    fuzz::Steps steps;
    std::string error;
    // The stream's state is checked only after reading, so a file that could not be opened fails
    // here.
    if (!in) {
        usage = options.replay + ": cannot be read";
        return 2;
    }
    if (!fuzz::parseSteps(text.str(), steps, error)) {
        usage = options.replay + ": " + error;
        return 2;
    }
    const Check* check = fuzzingCheck();
    bool interrupted = false;
    std::string trouble;
    SequenceIo io;
    io.steps = replayText(steps);
    // With no earlier results, the determinism check always runs in a process of its own before
    // the replay.
    io.compare = !randomises({}, options, interrupted, trouble);
    const CheckResult result = interrupted || !trouble.empty()
                                   ? CheckResult{}
                                   : runIsolated(*check, options, interrupted, trouble, &io);
    if (interrupted) {
        std::fprintf(stderr, "ostrel-check: interrupted\n");
        return 2;
    }
    if (!trouble.empty() || result.outcome == Outcome::skip) {
        usage = trouble.empty() ? options.replay + ": " + result.detail : std::string();
        return trouble.empty() ? 2 : failure("ostrel-check", trouble, 2);
    }
    const bool failed = result.outcome == Outcome::fail;
    std::printf("ostrel-check --replay %s %s\n", safeText(options.replay).c_str(),
                safeText(options.plugin).c_str());
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const bool here = failed && static_cast<std::size_t>(io.step) == i;
        std::string line = fuzz::stepText(steps[i]);
        if (here) {
            // The marker is padded to column 28: a 17-character step gets 11 spaces, and one of 28
            // or more gets a single space.
            line += std::string(line.size() < 28 ? 28 - line.size() : 1, ' ') +
                    "<- the fault appears here";
        }
        // Steps are numbered from 1, matching the step numbers that `whereFound` reports.
        std::printf("%4u  %s\n", static_cast<unsigned>(i + 1), line.c_str());
    }
    if (failed) {
        std::printf("FAIL  %s, %s\n", safeText(result.detail).c_str(),
                    whereFound(io, steps.size()).c_str());
    } else {
        std::printf("PASS  no fault in three runs of these %u steps\n",
                    static_cast<unsigned>(steps.size()));
    }
    std::fflush(stdout);
    return failed ? 1 : 0;
}

}  // namespace ostrel
