// The checker against our plug-in, against plug-ins that each break one
// rule, and against hostile ones that would take a host down: every fault
// must fail the check that looks for it, and the battery must complete.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "fuzz_steps.h"
#include "ostrel/check/check.h"
#include "ostrel/check/checker.h"

namespace {

using namespace ostrel;

std::string faulty(const std::string& name) {
    return std::string(OSTREL_FAULTY_DIR) + "/faulty_" + name + OSTREL_MODULE_SUFFIX;
}

CheckRun check(const std::string& plugin, int strictness = 10, int timeout = 0,
               const std::vector<std::string>& only = {}) {
    CheckOptions options;
    options.plugin = plugin;
    options.strictness = strictness;
    options.only = only;
    options.timing = false;
    options.quiet = true;
    options.timeout = timeout;
    options.checker = OSTREL_CHECKER;
    return runChecks(options);
}

// Failed checks, with their reasons.
std::map<std::string, std::string> failures(const CheckRun& run) {
    std::map<std::string, std::string> failed;
    for (const CheckResult& result : run.results) {
        if (result.outcome == Outcome::fail) {
            failed[result.name] = result.detail;
        }
    }
    return failed;
}

// The result of the check named `name` in a run, or null where it has none.
const CheckResult* resultOf(const CheckRun& run, const std::string& name) {
    const auto found = std::find_if(run.results.begin(), run.results.end(),
                                    [&](const CheckResult& r) { return r.name == name; });
    return found == run.results.end() ? nullptr : &*found;
}

std::set<std::string> names(const std::map<std::string, std::string>& failed) {
    std::set<std::string> only;
    for (const auto& [name, reason] : failed) {
        only.insert(name);
    }
    return only;
}

std::size_t checksUpTo(int strictness) {
    std::size_t count = 0;
    for (const Check& c : allChecks()) {
        count += c.strictness <= strictness ? 1 : 0;
    }
    return count;
}

// The lines of a run for checks within its strictness.
std::size_t withinStrictness(const CheckRun& run) {
    return static_cast<std::size_t>(std::count_if(
        run.results.begin(), run.results.end(),
        [](const CheckResult& r) { return r.detail.rfind("runs from strictness ", 0) != 0; }));
}

TEST(Checker, OurPluginPassesEverything) {
    const CheckRun run = check(OSTREL_PLUGIN);
    EXPECT_EQ(failures(run), (std::map<std::string, std::string>{}));
    EXPECT_EQ(withinStrictness(run), checksUpTo(10));
}

// A binary of a kind that no bridge of this checker takes is loaded by the
// checker's own process, which refuses it by name: an arm64 library, and,
// for a checker built for i686, an x86_64 one.
TEST(Checker, BinariesOfOtherKindsAreRefusedByName) {
    const struct {
        const char* file;
        unsigned char elfClass, machine;
        const char* platform;
    } rows[] = {
        {"check_test_arm64.so", 2, 183, "Linux arm64"},
#if defined(__i386__) && !defined(_WIN32)
        {"check_test_x86_64.so", 2, 62, "Linux x86_64"},
#endif
    };
    for (const auto& row : rows) {
        std::string header(64, '\0');
        header.replace(0, 4, "\177ELF");
        header[4] = static_cast<char>(row.elfClass), header[5] = 1, header[6] = 1;
        header[16] = 3, header[18] = static_cast<char>(row.machine);
        std::ofstream(row.file, std::ios::binary) << header;
        const auto failed = failures(check(row.file, 1));
        ASSERT_EQ(failed.count("loading.library"), 1u) << row.file;
        EXPECT_NE(failed.at("loading.library")
                      .find(std::string("is a ") + row.platform + " plug-in; this host loads"),
                  std::string::npos)
            << failed.at("loading.library");
        std::remove(row.file);
    }
}

TEST(Checker, EachFaultFailsItsCheck) {
    // The group the fault lies in (the others run alike for every plug-in
    // on the tests' base, and the hostile ones below run whole batteries).
    const struct {
        const char* plugin;
        std::set<std::string> checks;
        std::vector<std::string> only;
    } rows[] = {
        {"text_overrun", {"requests.texts"}, {"requests"}},
        {"allocating", {"realtime.no-allocation"}, {"realtime"}},
        {"nan_output", {"processing.finite-output"}, {"processing"}},
        {"ignores_frames",
         {"processing.frame-counts", "processing.negative-frames", "processing.beyond-block-size"},
         {"processing"}},
        {"subnormal_tail", {"processing.silence"}, {"processing"}},
        // (and the symptoms elsewhere)
        {"replacing_adds",
         {"processing.replaces", "processing.finite-output", "processing.in-place",
          "processing.frame-counts", "processing.beyond-block-size"},
         {"processing"}},
    };
    for (const auto& row : rows) {
        const CheckRun run = check(faulty(row.plugin), 10, 0, row.only);
        // Heap use is visible only outside sanitizers; there the check
        // skips, in the checker's process (which may differ from this one's).
        std::set<std::string> expected = row.checks;
        for (const CheckResult& result : run.results) {
            if (result.outcome == Outcome::skip) {
                expected.erase(result.name);
            }
        }
        const auto failed = failures(run);
        EXPECT_EQ(names(failed), expected)
            << row.plugin << ": " << ::testing::PrintToString(failed);
    }
}

// Hostile plug-ins: the check named fails for the reason given, every
// check up to the strictness still gets its verdict, and the checker lives.
// A crash is followed by the whole battery; a hang, which costs its time
// limit in every check it reaches, by one check more.
const std::vector<std::string> kBattery;
const std::vector<std::string> kTwoHangs{"processing.finite-output", "processing.adds"};

struct HostileRow {
    const char* plugin;
    int strictness;
    const std::vector<std::string>& only;
    const char* check;
    const char* reason;  // a part of the failure's detail
};

const HostileRow kHostileRows[] = {
    {"crashes", 10, kBattery, "processing.finite-output", "the plug-in crashed ("},
    {"stack_overflow", 5, kBattery, "processing.finite-output", "the plug-in crashed ("},
    {"exits_processing", 5, kBattery, "processing.finite-output", "the plug-in called exit(0)"},
    {"exits_in_main", 1, kBattery, "loading.creates", "the plug-in called exit(0)"},
    {"hangs_in_main", 1, kBattery, "loading.creates",
     "the plug-in's entry made no instance within 3 s, and was ended: it is slow, or hung"},
    {"hangs_processing", 5, kTwoHangs, "processing.finite-output", ": no answer for 3 s"},
    {"wrong_magic", 10, kBattery, "loading.creates", "magic 0x12345678, not VstP"},
    {"null_dispatcher", 10, kBattery, "loading.creates", "dispatcher entry is null"},
    {"huge_counts", 10, kBattery, "loading.record", "numParams 2147483647 is absurd"},
    {"outputs_change", 5, kBattery, "processing.finite-output",
     "numOutputs changed from 2 to 64 while processing"},
    {"long_name", 2, kBattery, "requests.texts",
     "wrote 301 bytes, beyond the host's 256-byte buffer"},
    {"no_processing", 10, kBattery, "loading.record", "no processing entry"},
    {"crashes_in_close", 1, kBattery, "loading.creates", ") in effClose (1)"},
    {"hangs_in_suspend", 5, kTwoHangs, "processing.finite-output",
     "the plug-in hung in effMainsChanged (12), suspending: no answer for 3 s"},
    {"hangs_on_unload", 1, kBattery, "loading.unloads",
     "the plug-in hung while its library was unloaded: no answer for 3 s"},
#if !defined(_WIN32)
    {"kills_its_group", 1, kBattery, "loading.creates",
     "the plug-in's process was ended by a signal (terminated) in effOpen (0)"},
#endif
};

// A case per plug-in, so that the parts this program runs in share them out.
class HostilePlugin : public ::testing::TestWithParam<HostileRow> {};

TEST_P(HostilePlugin, FailsItsCheckAndTheBatteryCompletes) {
    constexpr int kHang = 3;  // seconds before a hanging check fails
    const HostileRow& row = GetParam();
    const CheckRun run = check(faulty(row.plugin), row.strictness, kHang, row.only);
    const auto failed = failures(run);
    const auto found = failed.find(row.check);
    ASSERT_NE(found, failed.end()) << row.plugin << ": " << ::testing::PrintToString(failed);
    EXPECT_NE(found->second.find(row.reason), std::string::npos)
        << row.plugin << ": " << found->second;
    EXPECT_EQ(withinStrictness(run), checksUpTo(row.strictness)) << row.plugin;
}

INSTANTIATE_TEST_SUITE_P(Checker, HostilePlugin, ::testing::ValuesIn(kHostileRows),
                         [](const ::testing::TestParamInfo<HostileRow>& info) {
                             return std::string(info.param.plugin);
                         });

#if !defined(_WIN32)
// Plug-ins that meddle with the process they run in, yet answer every check
// as they should: the verdicts still come back, and nothing they started
// outlives the battery. Where the checker drives the plug-in in a bridge
// itself, one that closes descriptors it does not own closes the bridge's
// channel, as it would in a render.
TEST(Checker, MeddlingPluginsStillGetTheirVerdictsAndLeaveNothing) {
    const std::string helper = "oc" + std::to_string(getpid() % 100000);
    setenv("OSTREL_TEST_HELPER", helper.c_str(), 1);
    const std::string channelClosed =
        "the plug-in's process ended between requests: the plug-in closed the bridge's channel "
        "to the tool (a descriptor it does not own)";
    const std::map<std::string, std::string> closed{{"processing.finite-output", channelClosed},
                                                    {"processing.silence", channelClosed}};
    for (const char* plugin : {"closes_descriptors", "changes_folder", "forks_in_open"}) {
        const CheckRun run = check(faulty(plugin), 7);
        const bool closes = std::string(plugin) == "closes_descriptors";
        EXPECT_EQ(failures(run), (closes ? closed : std::map<std::string, std::string>{}))
            << plugin;
        EXPECT_EQ(withinStrictness(run), checksUpTo(7)) << plugin;
        // (A helper ended but not yet collected, a zombie, is no process left.)
        EXPECT_NE(std::system(("ps -o stat= -C " + helper + " | grep -qv Z").c_str()), 0)
            << plugin << ": a helper outlived the battery";
    }
    unsetenv("OSTREL_TEST_HELPER");
}
#endif

// Properties that are no fault but that a developer wants to know come as
// NOTE, which does not fail the battery.
TEST(Checker, DefaultsLeftAsTheyWereAreNoted) {
    const CheckRun run = check(faulty("keeps_defaults"), 5);
    EXPECT_EQ(failures(run), (std::map<std::string, std::string>{}));
    std::map<std::string, std::string> noted;
    for (const CheckResult& result : run.results) {
        if (result.outcome == Outcome::note) {
            noted[result.name] = result.detail;
        }
    }
    ASSERT_EQ(noted.count("loading.record"), 1u) << ::testing::PrintToString(noted);
    EXPECT_NE(noted["loading.record"].find("the identifier is \"NoEf\""), std::string::npos);
    EXPECT_NE(noted["loading.record"].find("1 input and 2 outputs"), std::string::npos);
    EXPECT_EQ(noted.count("processing.adds"), 0u) << "its process adds, as it should";
}

// A latency, or an instrument silent after a note on, is no fault, but
// hosts and renders must know it. Notes go only to a plug-in that takes
// them.
TEST(Checker, WhatIsWorthKnowingIsNoted) {
    const struct {
        std::string plugin, check;
        Outcome outcome;
        std::string detail;
    } rows[] = {
        {"latent_delay", "processing.latency", Outcome::note,
         "reports a latency of 100 frames at 48000 Hz (2.08333 ms): hosts delay the other "
         "tracks to match, and ostrel-render takes it off"},
        {"deaf_instrument", "processing.notes", Outcome::note,
         "an instrument that stays silent for 0.5 s after a note on (middle C, velocity 100, "
         "channel 1): a render gives silence"},
        {"instrument", "processing.notes", Outcome::pass, "sounds after a note on"},
        {"faulty_miscounted", "parameters.count", Outcome::note,
         "names parameter 0 \"gain\", beyond the 0 the record counts: hosts never show it (if it "
         "is meant to be set, the count is too small)"},
        {"echo", "processing.notes", Outcome::skip,
         "takes no MIDI events (no instrument, and it does not say it receives them)"},
    };
    for (const auto& row : rows) {
        CheckOptions options;
        options.plugin = std::string(OSTREL_FAULTY_DIR) + "/" + row.plugin + OSTREL_MODULE_SUFFIX;
        options.only = {row.check};
        options.quiet = true;
        options.checker = OSTREL_CHECKER;
        const CheckRun run = runChecks(options);
        EXPECT_EQ(failures(run), (std::map<std::string, std::string>{})) << row.plugin;
        const CheckResult* found = resultOf(run, row.check);
        ASSERT_NE(found, nullptr) << row.plugin;
        EXPECT_EQ(found->outcome, row.outcome) << row.plugin;
        EXPECT_EQ(found->detail, row.detail) << row.plugin;
    }
}

// A check's time follows its work: a plug-in that keeps up with real time
// passes however long the check takes, and one that falls behind is slow,
// not hung. (processing.silence processes 4.2 s of audio at 48 kHz, more
// than the limit of 3 s.)
TEST(Checker, TimeLimitsFollowTheAudioProcessed) {
    const struct {
        const char* plugin;
        Outcome outcome;
        const char* detail;  // its start
    } rows[] = {
        {"keeps_up", Outcome::pass, "no subnormal output"},
        {"falls_behind", Outcome::fail, "the plug-in is slow, not hung: its calls kept answering"},
    };
    for (const auto& row : rows) {
        const CheckRun run = check(faulty(row.plugin), 5, 3, {"processing.silence"});
        const CheckResult* silence = resultOf(run, "processing.silence");
        ASSERT_NE(silence, nullptr);
        EXPECT_EQ(silence->outcome, row.outcome) << row.plugin << ": " << silence->detail;
        EXPECT_EQ(silence->detail.rfind(row.detail, 0), 0u)
            << row.plugin << ": " << silence->detail;
    }
}

// The fuzzer finds each fault of a sequence of host steps from seed 1,
// shrinks it to its known minimal sequence, and writes a replay that shows
// the fault again. (Clean plug-ins find nothing: tessaro's whole battery
// above, the starter's effect in its own test.)
TEST(Checker, TheFuzzerFindsShrinksAndReplaysEachFault) {
    const struct {
        const char* plugin;
        const char* detail;  // its start
        const char* minimal;
        bool heap;  // found only where the heap is watched
    } rows[] = {
        {"crashes_after_switch", "the plug-in crashed (", "program 1|resume|process 1 silence",
         false},
        {"shares_state", "its output differs from that of a fresh instance alone",
         "resume|process 1 noise", false},
        {"replacing_adds", "processReplacing's output differs when its outputs held a signal",
         "resume|process 1 silence", false},
        {"subnormal_tail", "subnormal output while its input is silent",
         "block 8192|resume|process 1 noise|process 8192 silence", false},
        {"leaks_per_switch", "1 block allocated in the run still held after the instance closed",
         "program 0", true},
    };
    for (const auto& row : rows) {
        const CheckRun run = check(faulty(row.plugin), 10, 0, {"fuzz", "realtime.no-allocation"});
        const CheckResult* heap = resultOf(run, "realtime.no-allocation");
        ASSERT_NE(heap, nullptr);
        // (Where the checker cannot watch the heap, that check says so.)
        if (row.heap && heap->outcome == Outcome::skip) {
            continue;
        }
        const CheckResult* fuzzed = resultOf(run, "fuzz.sequences");
        ASSERT_NE(fuzzed, nullptr);
        EXPECT_EQ(fuzzed->outcome, Outcome::fail) << row.plugin;
        EXPECT_EQ(fuzzed->detail.rfind(row.detail, 0), 0u) << row.plugin << ": " << fuzzed->detail;
        std::string minimal;
        for (const std::string& step : fuzzed->occurrences) {
            minimal += (minimal.empty() ? "" : "|") + step;
        }
        EXPECT_EQ(minimal, row.minimal) << row.plugin;

        CheckOptions options;
        options.plugin = faulty(row.plugin);
        options.replay = std::string("faulty_") + row.plugin + ".seed1.replay";
        options.checker = OSTREL_CHECKER;
        std::string usage;
        EXPECT_EQ(runReplay(options, usage), 1) << row.plugin << ": " << usage;
        std::remove(options.replay.c_str());
    }
}

// Replay files as the fuzzer writes them and users edit them: every drawn
// sequence reads back as it was written and is host-like; what is no step
// is refused by line; what a host would not send is told apart.
TEST(Fuzzer, StepsReadAsTheyAreWritten) {
    for (int index = 0; index < 20; ++index) {
        const fuzz::Steps drawn = fuzz::generate(7, index, 3, 2);
        fuzz::Steps read;
        std::string error;
        ASSERT_TRUE(fuzz::parseSteps("# a comment\n" + fuzz::stepsText(drawn), read, error))
            << error;
        EXPECT_EQ(fuzz::stepsText(read), fuzz::stepsText(drawn));
        EXPECT_TRUE(fuzz::hostLike(drawn, 3, 2)) << fuzz::stepsText(drawn);
    }
    const struct {
        const char* text;
        const char* error;  // empty: read
        bool hostLike;
    } rows[] = {
        {"resume\nprocess 512 noise  # a block\n\nsuspend\n", "", true},
        {"resume\njump 3\n", "line 2: \"jump\" is no step", false},
        {"process 64 loud\n", "line 1: \"loud\" is neither noise nor silence", false},
        {"param 1\n", "line 1: param lacks a number, value or sound", false},
        {"resume now\n", "line 1: \"now\" follows a whole step", false},
        {"process 64 noise\n", "", false},             // not resumed
        {"resume\nprocess 513 silence\n", "", false},  // longer than announced
        {"resume\nblock 64\n", "", false},             // a block size while resumed
        {"block 8192\nresume\nprocess 8192 noise\n", "", true},
        {"param 0 1.5\n", "", false},
    };
    for (const auto& row : rows) {
        fuzz::Steps steps;
        std::string error;
        EXPECT_EQ(fuzz::parseSteps(row.text, steps, error), *row.error == '\0') << row.text;
        EXPECT_EQ(error, row.error) << row.text;
        EXPECT_EQ(*row.error == '\0' && fuzz::hostLike(steps), row.hostLike) << row.text;
    }
}

// The line for users tells the failures hosts would meet from breaches of
// the letter that they tolerate, such as a text longer than the interface
// allows but within the 256 bytes hosts give. Both are FAIL.
TEST(Checker, TheVerdictForUsersSetsApartWhatHostsTolerate) {
    const struct {
        const char* plugin;
        bool tolerated;
        const char* verdict;
    } rows[] = {
        {"text_overrun", true,
         "for users: no fault seen that hosts in use would meet; 1 breach of the interface's "
         "letter that hosts in use tolerate: requests.texts"},
        {"long_name", false, "for users: 1 fault that hosts in use would meet: requests.texts"},
    };
    for (const auto& row : rows) {
        const CheckRun run = check(faulty(row.plugin), 2, 0, {"requests.texts"});
        const CheckResult* texts = resultOf(run, "requests.texts");
        ASSERT_NE(texts, nullptr);
        EXPECT_EQ(texts->outcome, Outcome::fail) << row.plugin;
        EXPECT_EQ(texts->tolerated, row.tolerated) << row.plugin;
        EXPECT_EQ(usersVerdict(run.results), row.verdict);
    }
    std::vector<CheckResult> both(3);
    both[0] = {"a.x", Outcome::fail, "", 0.0, false, {}, false};
    both[1] = {"b.y", Outcome::fail, "", 0.0, false, {}, true};
    both[2] = {"c.z", Outcome::fail, "", 0.0, false, {}, false};
    EXPECT_EQ(usersVerdict(both),
              "for users: 2 faults that hosts in use would meet: a.x, c.z; 1 breach of the "
              "interface's letter that hosts in use tolerate: b.y");
}

TEST(Checker, AMissingPluginFailsLoadingAndEndsTheBattery) {
    const CheckRun run = check("no-such-plugin.so");
    ASSERT_EQ(run.results.size(), allChecks().size());
    EXPECT_EQ(run.results[0].name, "loading.library");
    EXPECT_EQ(run.results[0].detail, "no-such-plugin.so: no such file");
    EXPECT_EQ(run.results[1].outcome, Outcome::skip);
    EXPECT_EQ(run.results[1].detail, "the library does not load");
}

// Every check has its line in every report, with why it did not run; two
// reports may not be one file.
TEST(Checker, EveryCheckIsAccountedFor) {
    CheckOptions options;
    options.plugin = OSTREL_PLUGIN;
    options.strictness = 3;
    options.only = {"loading", "programs.select", "processing.adds"};
    options.skip = {"loading.unloads"};
    options.quiet = true;
    options.checker = OSTREL_CHECKER;
    const CheckRun run = runChecks(options);
    ASSERT_EQ(run.results.size(), allChecks().size());
    std::map<std::string, std::pair<Outcome, std::string>> lines;
    for (const CheckResult& r : run.results) {
        lines[r.name] = {r.outcome, r.outcome == Outcome::pass ? "" : r.detail};
    }
    using Line = std::pair<Outcome, std::string>;
    EXPECT_EQ(lines["loading.record"], Line(Outcome::pass, ""));
    EXPECT_EQ(lines["programs.select"], Line(Outcome::pass, ""));
    EXPECT_EQ(lines["loading.unloads"], Line(Outcome::skip, "left out by --skip"));
    EXPECT_EQ(lines["programs.rename"], Line(Outcome::skip, "left out by --only"));
    EXPECT_EQ(lines["processing.adds"],
              Line(Outcome::skip, "runs from strictness 5; this run is at 3"));
    options.json = options.junit = ::testing::TempDir() + "report";
    EXPECT_EQ(runChecks(options).toolError, "--json and --junit name the same file, " +
                                                options.json +
                                                "; one report would replace the other");
}

TEST(Checker, ResultsAsJson) {
    CheckOptions options;
    // A quote, a backslash, a UTF-8 letter and a byte that is not UTF-8.
    options.plugin = "a \"quoted\"\\p\xC3\xA4th\xFF";
    options.strictness = 3;
    options.seed = 9;
    const std::string json = resultsJson(
        options, {{"a.b", Outcome::pass, "fine", 0.25}, {"c.d", Outcome::fail, "tab\there", 2.0}},
        true);
    EXPECT_EQ(
        json,
        "{\n  \"plugin\": \"a \\\"quoted\\\"\\\\p\xC3\xA4th\\u00ff\",\n  \"strictness\": 3,\n"
        "  \"seed\": 9,\n  \"complete\": true,\n  \"checks\": [\n"
        "    {\"name\": \"a.b\", \"group\": \"a\", \"result\": \"PASS\", \"detail\": \"fine\", "
        "\"seconds\": 0.250},\n"
        "    {\"name\": \"c.d\", \"group\": \"c\", \"result\": \"FAIL\", "
        "\"detail\": \"tab\\u0009here\", \"seconds\": 2.000}\n"
        "  ]\n}\n");
}

TEST(Checker, CommandLine) {
    CheckOptions options;
    std::string error;
    std::vector<std::string> operands;
    EXPECT_EQ(
        checkCommandLine(options).parse({"--strictness", "10", "--seed", "4", "--json", "out.json",
                                         "--no-timing", "--timeout=30", "--", "-plugin.so"},
                                        operands, error),
        CommandLine::Outcome::run);
    EXPECT_EQ(operands, std::vector<std::string>{"-plugin.so"});
    EXPECT_EQ(options.strictness, 10);
    EXPECT_EQ(options.seed, 4);
    EXPECT_EQ(options.json, "out.json");
    EXPECT_EQ(options.timeout, 30);
    EXPECT_FALSE(options.timing);
    for (const auto& bad : std::vector<std::vector<std::string>>{{"--strictness", "11", "p"},
                                                                 {"-s", "0", "p"},
                                                                 {"--seed", "x", "p"},
                                                                 {"--timeout", "0", "p"},
                                                                 {"--no-timing=1", "p"},
                                                                 {"--frobnicate", "p"},
                                                                 {"--json"}}) {
        CheckOptions ignored;
        std::vector<std::string> rest;
        EXPECT_EQ(checkCommandLine(ignored).parse(bad, rest, error),
                  CommandLine::Outcome::usageError);
        EXPECT_FALSE(error.empty());
    }
}

TEST(Checker, EveryCheckIsNamedForItsGroup) {
    const std::set<std::string> groups{"loading",    "requests",   "programs",
                                       "parameters", "processing", "realtime",
                                       "lifecycle",  "cost",       "fuzz"};
    std::set<std::string> seen;
    for (const Check& c : allChecks()) {
        EXPECT_EQ(groups.count(groupOf(c.name)), 1u) << c.name;
        EXPECT_EQ(findCheck(c.name), &c);
        seen.insert(c.name);
    }
    EXPECT_EQ(seen.size(), allChecks().size()) << "two checks share a name";
    EXPECT_EQ(std::string(allChecks().front().name), "loading.library");
}

}  // namespace
