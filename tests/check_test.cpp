// The checker against our plug-in and against plug-ins that each break one
// rule: every fault must fail exactly the check that looks for it.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "alloc_watch.h"
#include "checker.h"

namespace {

using namespace ostrel;

std::set<std::string> failedChecks(const std::string& plugin) {
    CheckOptions options;
    options.plugin = plugin;
    options.strictness = 10;
    options.timing = false;
    options.quiet = true;
    std::set<std::string> failed;
    for (const CheckResult& result : runChecks(options)) {
        if (result.outcome == Outcome::fail) {
            failed.insert(result.name + ": " + result.detail);
        }
    }
    return failed;
}

std::set<std::string> names(const std::set<std::string>& failures) {
    std::set<std::string> only;
    for (const std::string& failure : failures) {
        only.insert(failure.substr(0, failure.find(':')));
    }
    return only;
}

std::string faulty(const std::string& name) {
    return std::string(OSTREL_FAULTY_DIR) + "/faulty_" + name + OSTREL_MODULE_SUFFIX;
}

TEST(Checker, OurPluginPassesEverything) {
    EXPECT_EQ(failedChecks(OSTREL_PLUGIN), std::set<std::string>{});
}

TEST(Checker, EachFaultFailsItsCheck) {
    const struct {
        const char* plugin;
        const char* check;
    } rows[] = {
        {"text_overrun", "requests.texts"},
        {"allocating", "realtime.no-allocation"},
        {"nan_output", "processing.finite-output"},
        {"ignores_frames", "processing.frame-counts"},
    };
    for (const auto& row : rows) {
        // Heap use is visible only outside sanitizers; there the check skips.
        const bool seen = alloc::available() || std::string(row.check) != "realtime.no-allocation";
        const auto failures = failedChecks(faulty(row.plugin));
        EXPECT_EQ(names(failures), seen ? std::set<std::string>{row.check} : std::set<std::string>{})
            << row.plugin << ": " << ::testing::PrintToString(failures);
    }
}

TEST(Checker, AMissingPluginFailsLoading) {
    const auto failures = failedChecks("no-such-plugin.so");
    EXPECT_EQ(failures, std::set<std::string>{"loading.library: no-such-plugin.so: no such file"});
}

TEST(Checker, ResultsAsJson) {
    CheckOptions options;
    options.plugin = "a \"quoted\"\\path";
    options.strictness = 3;
    options.seed = 9;
    const std::string json =
        resultsJson(options, {{"a.b", Outcome::pass, "fine"}, {"c.d", Outcome::fail, "tab\there"}});
    EXPECT_EQ(json,
              "{\n  \"plugin\": \"a \\\"quoted\\\"\\\\path\",\n  \"strictness\": 3,\n"
              "  \"seed\": 9,\n  \"checks\": [\n"
              "    {\"name\": \"a.b\", \"result\": \"PASS\", \"detail\": \"fine\"},\n"
              "    {\"name\": \"c.d\", \"result\": \"FAIL\", \"detail\": \"tab\\u0009here\"}\n"
              "  ]\n}\n");
}

TEST(Checker, CommandLine) {
    CheckOptions options;
    std::string error;
    EXPECT_TRUE(parseCheckOptions({"--strictness", "10", "--seed", "4", "--json", "out.json",
                                   "--no-timing", "plugin.so"},
                                  options, error));
    EXPECT_EQ(options.plugin, "plugin.so");
    EXPECT_EQ(options.strictness, 10);
    EXPECT_EQ(options.seed, 4u);
    EXPECT_EQ(options.json, "out.json");
    EXPECT_FALSE(options.timing);
    for (const auto& bad : std::vector<std::vector<std::string>>{
             {"--strictness", "11", "p"}, {"--strictness", "0", "p"}, {"--seed", "x", "p"},
             {"--frobnicate", "p"}, {}, {"a", "b"}}) {
        CheckOptions ignored;
        EXPECT_FALSE(parseCheckOptions(bad, ignored, error));
        EXPECT_FALSE(error.empty());
    }
}

}  // namespace
