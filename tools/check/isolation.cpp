// What the platforms share: leaving a verdict, and reading one or naming
// how a child ended without one.
#include "isolation.h"

#include "ostrel/host/manners.h"
#include "ostrel/tool/text.h"

#include <cstdio>
#include <cstring>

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
    // A hang or a crash after it is no fault a host tolerates.
    verdict.tolerated = box.tolerated.load() != 0 && end.kind == ChildEnd::Kind::exited;
    if (end.kind == ChildEnd::Kind::running) {
        verdict.detail += " (then it hung while ending, and was stopped)";
    } else if (end.kind == ChildEnd::Kind::crashed) {
        verdict.detail += " (then it crashed while ending: " + end.detail + ")";
    }
    return verdict;
}

}  // namespace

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
        verdict.detail = childEndText(facts);
    }
    verdict.detail += left;
    return verdict;
}

}  // namespace ostrel
