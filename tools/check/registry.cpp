// The registry of checks: the groups in the order a host meets a plug-in.
#include "ostrel/check/check.h"

namespace ostrel {

const std::vector<Check>& allChecks() {
    static const std::vector<Check> all = [] {
        std::vector<Check> checks;
        for (auto group :
             {loadingChecks, requestChecks, programChecks, parameterChecks, processingChecks,
              realtimeChecks, lifecycleChecks, costChecks, fuzzChecks}) {
            const std::vector<Check> some = group();
            checks.insert(checks.end(), some.begin(), some.end());
        }
        return checks;
    }();
    return all;
}

const Check* findCheck(const std::string& name) {
    for (const Check& check : allChecks()) {
        if (name == check.name) {
            return &check;
        }
    }
    return nullptr;
}

std::string groupOf(const std::string& checkName) {
    return checkName.substr(0, checkName.find('.'));
}

// Higher strictness runs more rounds; a slow plug-in (seconds to create an
// instance) still finishes well within this.
int defaultTimeout(const Check& check, int strictness) {
    return check.seconds * (2 + strictness) / 2 + 10;
}

}  // namespace ostrel
