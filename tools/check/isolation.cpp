// What the platforms share: one check's process started and waited for,
// leaving a verdict, and reading one or naming how a child ended without
// one.
#include "isolation.h"

#include "check_context.h"
#include "judged_in_tool.h"
#include "ostrel/host/manners.h"
#include "ostrel/tool/text.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>

namespace ostrel {

namespace {

std::string text(const char* field, std::size_t size) {
    return std::string(field, strnlen(field, size));
}

}  // namespace

void writeVerdict(VerdictBox& box, const Verdict& verdict) {
    std::snprintf(box.detail, sizeof box.detail, "%s", verdict.detail.c_str());
    std::string lines;
    for (const std::string& occurrence : verdict.occurrences) {
        lines += occurrence + "\n";
    }
    std::snprintf(box.occurrences, sizeof box.occurrences, "%s", lines.c_str());
    box.outcome = static_cast<std::int32_t>(verdict.outcome);
    box.noInstance = verdict.noInstance ? 1 : 0;
    box.tolerated = verdict.tolerated ? 1 : 0;
    box.written = 1;
}

namespace {

// A verdict written in full stands, whatever happened after it.
Verdict writtenVerdict(const ChildEnd& end, const VerdictBox& box) {
    const auto outcome = static_cast<Outcome>(box.outcome.load());
    Verdict verdict{outcome == Outcome::pass || outcome == Outcome::fail || outcome == Outcome::note
                        ? outcome
                        : Outcome::skip,
                    text(box.detail, sizeof box.detail), box.noInstance.load() != 0};
    const std::string lines = text(box.occurrences, sizeof box.occurrences);
    for (std::size_t start = 0, stop; (stop = lines.find('\n', start)) != std::string::npos;
         start = stop + 1) {
        verdict.occurrences.push_back(lines.substr(start, stop - start));
    }
    // A hang or a crash after it is no fault a host tolerates, and no pass:
    // the plug-in's process, which wrote the verdict, did not end well.
    verdict.tolerated = box.tolerated.load() != 0 && end.kind == ChildEnd::Kind::exited;
    const bool endedBadly =
        end.kind == ChildEnd::Kind::running || end.kind == ChildEnd::Kind::crashed;
    if (endedBadly && verdict.outcome != Outcome::skip) {
        verdict.outcome = Outcome::fail;
    }
    if (end.kind == ChildEnd::Kind::running) {
        verdict.detail += " (then it hung while ending, and was stopped)";
    } else if (end.kind == ChildEnd::Kind::crashed) {
        verdict.detail += " (then it crashed while ending: " + end.detail + ")";
    }
    return verdict;
}

// No check runs longer than this many times its timeout.
constexpr int kMostTimesTimeout = 20;

// How a check's process is waited for: a call into the plug-in that goes
// unanswered for `limit` seconds is a hang, and the process is left running
// for the caller to end. A plug-in whose calls keep answering may take the
// real time of the audio it processes and `limit` seconds more; beyond
// that, at its next step (so that a call under way may still prove to
// hang), it is slow, and `slow` says how slow.
ChildEnd watchCheck(Sandbox& sandbox, const PluginPace& pace, int limit, std::string& slow) {
    using Clock = std::chrono::steady_clock;
    const auto started = Clock::now();
    auto lastStep = started;
    std::int64_t steps = 0;
    for (;;) {
        ChildEnd end = sandbox.wait(0.25);
        if (end.kind != ChildEnd::Kind::running) {
            return end;
        }
        const auto now = Clock::now();
        // The pace is the child's to write: however it reads, a check ends
        // at kMostTimesTimeout times its timeout.
        if (now - started >= std::chrono::seconds(kMostTimesTimeout * limit)) {
            slow = "the check did not end within " + std::to_string(kMostTimesTimeout * limit) +
                   " s, " + std::to_string(kMostTimesTimeout) +
                   " times its timeout, though the plug-in's process said it went on";
            return end;
        }
        const bool stepped = pace.steps.load() != steps;
        if (stepped) {
            steps = pace.steps.load();
            lastStep = now;
        }
        if (now - lastStep >= std::chrono::seconds(limit)) {
            return end;
        }
        const double taken = std::chrono::duration<double>(now - started).count();
        const double audio = static_cast<double>(pace.audioMicroseconds.load()) / 1e6;
        if (stepped && taken >= limit + audio) {
            slow = format(
                       "the plug-in is slow, not hung: its calls kept answering, but in "
                       "%.0f s it processed %.3g s of audio",
                       taken, audio) +
                   format(
                       " (a check may take the audio's real time, at least %g frames a "
                       "call, and %g s more)",
                       kPaceBlock, limit);
            return end;
        }
    }
}

void giveSequence(fuzz::SequenceBox& box, const SequenceIo& io) {
    std::snprintf(box.steps, sizeof box.steps, "%s", io.steps.c_str());
    box.compare = io.compare ? 1 : 0;
}

// What the fuzzer's process left; a fault that ended it is the checker's to
// name.
void takeSequence(const fuzz::SequenceBox& box, bool written, const ChildEnd& end, SequenceIo& io) {
    io.sequenceSteps = std::string(box.steps, strnlen(box.steps, sizeof box.steps));
    io.sequence = box.sequence.load();
    io.step = box.step.load();
    io.run = box.run.load();
    io.fault = static_cast<fuzz::Fault>(box.fault.load());
    if (!written) {
        io.fault = end.kind == ChildEnd::Kind::running   ? fuzz::Fault::hang
                   : end.kind == ChildEnd::Kind::crashed ? fuzz::Fault::crash
                                                         : fuzz::Fault::ended;
    }
}

}  // namespace

CheckResult runIsolated(const Check& check, const CheckOptions& options, bool& interrupted,
                        std::string& trouble, SequenceIo* sequence) {
    const int timeout =
        options.timeout > 0 ? options.timeout : defaultTimeout(check, options.strictness);
    const auto started = std::chrono::steady_clock::now();
    Sandbox sandbox;
    CheckProcess process;
    if (!prepareCheckProcess(options.checker.empty() ? selfPath() : options.checker, options.plugin,
                             options.isolation.has_value(), sandbox, process, trouble)) {
        return {};
    }
    auto& box = *new (process.memory->data()) VerdictBox{};
    box.head.step = stepIdle;
    if (sequence != nullptr) {
        giveSequence(box.sequence, *sequence);
    }
    std::vector<std::string> arguments{"--run-check",  check.name,
                                       "--strictness", std::to_string(options.strictness),
                                       "--seed",       std::to_string(options.seed)};
    if (!options.timing) {
        arguments.push_back("--no-timing");
    }
    arguments.insert(arguments.end(), {"--", process.plugin});
    if (!sandbox.start(process.program, arguments, process.memory.get(), false, trouble)) {
        trouble = "cannot start a process for the check: " + trouble;
        return {};
    }
    std::string slow;
    const ChildEnd end = watchCheck(sandbox, box.pace, timeout, slow);
    if (end.kind == ChildEnd::Kind::interrupted) {
        interrupted = true;
        sandbox.end();
        return {};
    }
    const int strays = sandbox.end();
    const std::int32_t version = box.head.version.load();
    if (version != 0 && version != child::kProtocolVersion) {
        trouble = child::versionMismatch(process.program, version);
        return {};
    }
    Verdict said = slow.empty()
                       ? verdictOfChild(end, box, sandbox.printed(), timeout, strays, process.kind)
                       : fail(slow);
    // The plug-in's process may have written its own verdict: what the
    // checker can judge itself, it judges again, and a failure it sees
    // stands.
    if (sequence == nullptr && (said.outcome == Outcome::pass || said.outcome == Outcome::note) &&
        check.judge != ToolJudge::none) {
        const std::optional<Verdict> judged =
            judgeInTool(check, options, timeout, interrupted, trouble);
        if (interrupted || !trouble.empty()) {
            return {};
        }
        if (judged && judged->outcome == Outcome::fail) {
            said = *judged;
        }
    }
    if (sequence != nullptr) {
        takeSequence(box.sequence, box.written.load() != 0 && slow.empty(), end, *sequence);
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return {check.name,      said.outcome,     said.detail,   seconds,
            said.noInstance, said.occurrences, said.tolerated};
}

Verdict verdictOfChild(const ChildEnd& end, const VerdictBox& box, const std::string& printed,
                       int timeoutSeconds, int strays, const std::string& kind) {
    const std::string left =
        strays == 0
            ? ""
            : " (the plug-in left " + counted(strays, "process", "processes") + " running; ended)";
    Verdict verdict = box.written.load() != 0 ? writtenVerdict(end, box) : fail("");
    if (box.written.load() == 0) {
        const child::Head& head = box.head;
        const std::int32_t step = head.step.load();
        // Ending in the entry, no instance could be made.
        verdict.noInstance = step == stepEntry;
        EndFacts facts = child::endFactsOf(head);
        facts.end = end;
        facts.place = step == stepIdle ? "" : stepText(step);
        facts.kind = kind;
        facts.printed = printed;
        facts.hungSeconds = timeoutSeconds;
        // An entry that outlasts the check may only be slow: it is not
        // said to make no instance at all.
        verdict.detail = end.kind == ChildEnd::Kind::running && step == stepEntry
                             ? pluginNamed(kind) + "'s entry made no instance within " +
                                   std::to_string(timeoutSeconds) +
                                   " s, and was ended: it is slow, or hung (--timeout S gives it "
                                   "longer)"
                             : childEndText(facts);
    }
    verdict.detail += left;
    return verdict;
}

}  // namespace ostrel
