// Group 3, programs: selecting, renaming, and selecting what does not exist.
#include <algorithm>
#include <limits>

#include "check_context.h"
#include "ostrel/check/check.h"

namespace ostrel {

namespace {

// Selects each program in turn and requires the program request to answer the index just selected;
// names are fetched only so that textVerdict can judge the faults their texts leave on the plug-in
// object.
Verdict select(CheckContext& c) {
    auto plugin = c.instance();
    if (!plugin) {
        return c.failure();
    }
    if (programCount(*plugin) == 0) {
        return skip("the plug-in has no programs");
    }
    // programCount is read again on each pass, so a count that changes after a selection is
    // followed.
    for (std::int32_t p = 0; p < programCount(*plugin); ++p) {
        plugin->setProgram(p);
        if (plugin->program() != p) {
            return fail(requestText(effGetProgram) + " answers " +
                        std::to_string(plugin->program()) + " after selecting program " +
                        std::to_string(p));
        }
        plugin->programName();
    }
    return textVerdict(*plugin, "every program selected and named");
}

// Renaming compares every program's name after each rename, so it looks at
// the first few programs only.
constexpr std::int32_t kRenamed = 16;

Verdict rename(CheckContext& c) {
    auto plugin = c.instance();
    if (!plugin) {
        return c.failure();
    }
    const std::int32_t count = std::min(programCount(*plugin), kRenamed);
    if (count == 0) {
        return skip("the plug-in has no programs");
    }
    // Reading every name selects each program, so the current program ends at the last one; the
    // rename below selects p again before writing.
    auto names = [&] {
        std::vector<std::string> all;
        for (std::int32_t p = 0; p < count; ++p) {
            plugin->setProgram(p);
            all.push_back(plugin->programName());
        }
        return all;
    };
    for (std::int32_t p = 0; p < count; ++p) {
        for (std::size_t length : {23u, 40u}) {
            std::vector<std::string> before = names();
            plugin->setProgram(p);
            // The name's letter follows the program: 'a' for 0, 'b' for 1, wrapping back to 'a' at
            // 26.
            plugin->setProgramName(std::string(length, static_cast<char>('a' + p % 26)));
            const std::string renamed = plugin->programName();
            std::vector<std::string> after = names();
            // Copying the renamed program's new name into the snapshot leaves the comparison to
            // catch changes to any other program's name.
            before[static_cast<std::size_t>(p)] = after[static_cast<std::size_t>(p)];
            if (after != before) {
                return fail("a " + std::to_string(length) + "-character name for program " +
                            std::to_string(p) + " changed another program's name");
            }
            // One byte of the buffer stays for the terminator, so a 40-character name must come
            // back shortened.
            if (renamed.size() > kProgramNameSize - 1) {
                return fail("program " + std::to_string(p) + " keeps a name of " +
                            std::to_string(renamed.size()) + " characters");
            }
        }
    }
    return textVerdict(*plugin, "23- and 40-character names kept within 24 bytes");
}

// Selects indices just past the end, negative and extreme (with 8 programs: 8, 9, -1, the int32
// minimum and maximum) and fails if the program or any parameter differs from the snapshot; a
// plug-in with no programs is tested too, at 0 and 1.
Verdict outOfRange(CheckContext& c) {
    auto plugin = c.instance();
    if (!plugin) {
        return c.failure();
    }
    const std::int32_t count = programCount(*plugin);
    const std::string before = pluginState(*plugin);
    for (std::int32_t program : {count, count + 1, -1, std::numeric_limits<std::int32_t>::min(),
                                 std::numeric_limits<std::int32_t>::max()}) {
        plugin->setProgram(program);
        if (pluginState(*plugin) != before) {
            return fail("selecting program " + std::to_string(program) + " of " +
                        std::to_string(count) + " changed the program or a parameter");
        }
    }
    return pass("selecting a program that does not exist is ignored");
}

}  // namespace

std::vector<Check> programChecks() {
    return {
        {"programs.select", 3, 10, "every program can be selected and named", select},
        {"programs.rename", 3, 10, "23- and 40-character names are kept within 24 bytes", rename},
        {"programs.out-of-range", 3, 10, "selecting a program that does not exist is ignored",
         outOfRange},
    };
}

}  // namespace ostrel
