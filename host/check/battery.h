// The checks themselves, and what they report to.
#pragma once

#include <string>
#include <vector>

#include "checker.h"

namespace ostrel {

struct Verdict {
    Outcome outcome;
    std::string detail;
};

inline Verdict pass(std::string detail = "") { return {Outcome::pass, std::move(detail)}; }
inline Verdict fail(std::string reason) { return {Outcome::fail, std::move(reason)}; }
inline Verdict skip(std::string why) { return {Outcome::skip, std::move(why)}; }

class Reporter {
public:
    explicit Reporter(bool quiet) : quiet(quiet) {}
    // Names the check about to run, for the crash report.
    void entering(const char* name);
    void record(const std::string& name, const Verdict& verdict);

    std::vector<CheckResult> results;

private:
    bool quiet;
};

void runBattery(const CheckOptions& options, Reporter& reporter);

}  // namespace ostrel
