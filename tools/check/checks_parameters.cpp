// Group 4, parameters: values a host sends, and values no host should.
#include <cmath>
#include <limits>

#include "check_context.h"
#include "ostrel/check/check.h"

namespace ostrel {

namespace {

// Every declared parameter is set to 0, 0.5 and 1 and read back after each set; a read outside
// 0..1 fails at once, and whether all reads were exact only changes the pass wording. Display
// texts are requested but not inspected here: whatever faults the plug-in object records while
// they are fetched are judged afterwards by textVerdict.
Verdict values(CheckContext& c) {
    auto plugin = c.instance();
    if (!plugin) {
        return c.failure();
    }
    if (paramCount(*plugin) == 0) {
        return skip("the plug-in has no parameters");
    }
    bool exact = true;
    for (std::int32_t i = 0; i < paramCount(*plugin); ++i) {
        for (float value : {0.0f, 0.5f, 1.0f}) {
            plugin->setParameter(i, value);
            const float read = plugin->parameter(i);
            // Written negated so that NaN fails too: every comparison with NaN is false.
            if (!(read >= 0.0f && read <= 1.0f)) {
                return fail(format("parameter %g set to %g reads back %g", i, value, read));
            }
            // Stays true only while every read equals its value; a plug-in that stores 0.5 as
            // 0.498 still passes, under the looser wording.
            exact = exact && read == value;
            plugin->parameterDisplay(i);
        }
    }
    if (!plugin->faults().empty()) {
        return textVerdict(*plugin, "");
    }
    return pass(exact ? "0, 0.5 and 1 read back exactly; display texts within 8 characters"
                      : "values read back within 0..1; display texts within 8 characters");
}

// Sends 100 values per strictness level (300 at strictness 3) to random indices, reading each back
// and fetching its display; only recorded faults fail it, and a NaN that reads back as NaN is
// merely noted.
Verdict fuzzValues(CheckContext& c) {
    auto plugin = c.instance();
    if (!plugin) {
        return c.failure();
    }
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float special[] = {0.0f,
                             -0.0f,
                             1.0f,
                             -1.0f,
                             2.0f,
                             1e30f,
                             -1e30f,
                             inf,
                             -inf,
                             nan,
                             std::numeric_limits<float>::denorm_min(),
                             std::numeric_limits<float>::max(),
                             -1e-30f};
    // Inclusive bounds: with 4 parameters the indices run from -2 to 5, so two below the first and
    // two past the last are tried as well.
    std::uniform_int_distribution<std::int32_t> index(-2, paramCount(*plugin) + 1);
    std::uniform_int_distribution<std::size_t> pick(0, std::size(special) - 1);
    std::uniform_real_distribution<float> wide(-1e6f, 1e6f);
    bool nanStored = false;
    const int rounds = 100 * c.options.strictness;
    for (int round = 0; round < rounds; ++round) {
        const std::int32_t i = index(c.random);
        // Rounds 0, 3, 6 and so on draw a wide value within ±1e6; the others pick one of the
        // special values.
        const float value = round % 3 == 0 ? wide(c.random) : special[pick(c.random)];
        plugin->setParameter(i, value);
        const float read = plugin->parameter(i);
        nanStored = nanStored || (std::isnan(value) && std::isnan(read));
        plugin->parameterDisplay(i);
    }
    if (!plugin->faults().empty()) {
        return textVerdict(*plugin, "");
    }
    return pass(std::to_string(rounds) + " values out of range, huge and NaN" +
                (nanStored ? "; note: a NaN set is stored and read back as NaN" : ""));
}

// The record's count is what hosts show: a plug-in that names parameters
// beyond it has more than it says, and hosts never reach them. That is a
// mistake where they are meant to be set (a constructor given too few),
// and a choice where they are not (some frameworks put their meters
// there): a NOTE, which names them.
Verdict count(CheckContext& c) {
    auto plugin = c.instance();
    if (!plugin) {
        return c.failure();
    }
    const std::int32_t declared = paramCount(*plugin);
    // Probes the 8 indices just past the declared count (with 4 declared, 4 to 11); the first one
    // with a non-empty name gives the NOTE.
    for (std::int32_t i = declared; i < declared + 8; ++i) {
        const std::string name = plugin->parameterName(i);
        if (!name.empty()) {
            return note(format("names parameter %g \"", i) + name +
                        format("\", beyond the %g the record counts: hosts never show it (if it "
                               "is meant to be set, the count is too small)",
                               declared));
        }
    }
    return pass("no parameter named beyond the " + std::to_string(declared) + " the record counts");
}

}  // namespace

std::vector<Check> parameterChecks() {
    return {
        {"parameters.values", 4, 10, "values 0, 0.5 and 1 read back within 0..1", values},
        {"parameters.fuzz", 4, 10, "huge, negative and NaN values and indices do no harm",
         fuzzValues},
        {"parameters.count", 4, 10, "parameters named beyond the record's count (a NOTE)", count},
    };
}

}  // namespace ostrel
