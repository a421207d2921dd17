// What the platforms share: leaving a verdict, and reading one or naming
// how a child ended without one.
#include "isolation.h"

#include "ostrel/host/manners.h"

#include <cstdio>
#include <cstring>

namespace ostrel {

namespace {

// What a child printed last, as a message quotes it.
std::string lastWords(const std::string& printed) {
    const std::string last = lastLineOf(printed);
    return last.empty() ? "" : "; it printed last: " + last;
}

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
    box.state = VerdictBox::written;
}

Verdict verdictOfChild(const ChildEnd& end, const VerdictBox& box, const std::string& printed,
                       int timeoutSeconds, int strays) {
    const std::string left = strays == 0 ? ""
                                         : " (the plug-in left " + std::to_string(strays) +
                                               (strays == 1 ? " process" : " processes") +
                                               " running; ended)";
    const std::int32_t state = box.state.load();
    // A verdict written in full stands, whatever happened after it.
    if (state == VerdictBox::written) {
        const auto outcome = static_cast<Outcome>(box.outcome.load());
        Verdict verdict{
            outcome == Outcome::pass || outcome == Outcome::fail || outcome == Outcome::note
                ? outcome
                : Outcome::skip,
            text(box.detail, sizeof box.detail) + left, box.noInstance.load() != 0};
        const std::string lines = text(box.occurrences, sizeof box.occurrences);
        for (std::size_t start = 0, end; (end = lines.find('\n', start)) != std::string::npos;
             start = end + 1) {
            verdict.occurrences.push_back(lines.substr(start, end - start));
        }
        if (end.kind == ChildEnd::Kind::running) {
            verdict.detail += " (then it hung while ending, and was stopped)";
        } else if (end.kind == ChildEnd::Kind::crashed) {
            verdict.detail += " (then it crashed while ending: " + end.detail + ")";
        }
        return verdict;
    }
    Verdict verdict = fail("");
    const std::int32_t step = box.step.load();
    // Ending in the entry, no instance could be made.
    verdict.noInstance = step == stepEntry;
    const std::string phase = step == stepIdle ? "" : stepText(step);
    if (end.kind == ChildEnd::Kind::running) {
        verdict.detail = "timed out after " + std::to_string(timeoutSeconds) + " s" +
                         (phase.empty() ? "" : " " + phase) + lastWords(printed);
    } else if (state == VerdictBox::crashed) {
        verdict.detail = "the plug-in crashed (" + text(box.crash, sizeof box.crash) + ")" +
                         (phase.empty() ? "" : " " + phase) + lastWords(printed);
    } else if (end.kind == ChildEnd::Kind::crashed) {
        verdict.detail = (isCrash(end) ? "the plug-in crashed ("
                                       : "the check's process was ended by a signal (") +
                         end.detail + ")" + (phase.empty() ? "" : " " + phase) + lastWords(printed);
    } else if (box.exitCalled.load() != 0) {
        verdict.detail = "the plug-in called exit(" + std::to_string(end.code) + ")" +
                         (phase.empty() ? "" : " " + phase) +
                         ": the process ended and no verdict came back" + lastWords(printed);
    } else {
        verdict.detail = "the check's process ended (exit code " + std::to_string(end.code) +
                         ") without a verdict, and the plug-in did not call exit" +
                         lastWords(printed);
    }
    verdict.detail += left;
    return verdict;
}

}  // namespace ostrel
