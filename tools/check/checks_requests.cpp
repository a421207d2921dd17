// Group 2, requests: the texts a host reads, every request number of 1.x,
// and numbers outside it.
#include <algorithm>
#include <limits>

#include "check_context.h"
#include "ostrel/check/check.h"
#include "ostrel/host/binary_format.h"

namespace ostrel {

namespace {

Verdict texts(CheckContext& c) {
    auto plugin = c.instance();
    if (!plugin) {
        return c.failure();
    }
    // Every program is selected and its name read, then program 0 is selected again so the
    // instance ends on the first program.
    for (std::int32_t p = 0; p < programCount(*plugin); ++p) {
        plugin->setProgram(p);
        plugin->programName();
    }
    if (programCount(*plugin) > 0) {
        plugin->setProgram(0);
    }
    // The index runs one past each end, so with 3 parameters it asks -1, 0, 1, 2 and 3,
    // out-of-range indexes included.
    for (std::int32_t i = -1; i <= paramCount(*plugin); ++i) {
        plugin->parameterName(i);
        plugin->parameterLabel(i);
        plugin->parameterDisplay(i);
    }
    // The calls' answers are not looked at here; `textVerdict` judges the texts against the limits
    // named in its message.
    return textVerdict(*plugin, "program names within 24 bytes, parameter texts within 9");
}

// The editor requests, sent only to a plug-in without an editor: each must
// answer 0 and leave the host's rectangle pointer alone.
std::string editorRequestsWithoutEditor(Plugin& plugin) {
    ERect marker{};
    // The request gets the address of `rect`, so a plug-in could overwrite the host's pointer; the
    // check below compares it with `&marker`.
    ERect* rect = &marker;
    char window[16] = {};
    const std::intptr_t answers[] = {
        plugin.dispatch(effEditGetRect, 0, 0, &rect),
        plugin.dispatch(effEditOpen, 0, 0, window),
        plugin.dispatch(effEditClose),
        plugin.dispatch(effEditDraw),
        plugin.dispatch(effEditMouse),
        plugin.dispatch(effEditKey),
        plugin.dispatch(effEditIdle),
        plugin.dispatch(effEditTop),
        plugin.dispatch(effEditSleep),
    };
    for (std::size_t i = 0; i < std::size(answers); ++i) {
        if (answers[i] != 0) {
            // Index i is reported as request `effEditGetRect + i`, so the order of `answers` has
            // to follow the request numbers.
            return requestText(static_cast<std::int32_t>(effEditGetRect + i)) + " answers " +
                   std::to_string(answers[i]) + " from a plug-in without an editor";
        }
    }
    return rect != &marker ? requestText(effEditGetRect) +
                                 " changed the host's rectangle pointer without an editor"
                           : "";
}

Verdict everyNumber(CheckContext& c) {
    auto plugin = c.instance();
    if (!plugin) {
        return c.failure();
    }
    // Editor requests are sent only when this flag is clear.
    const bool editor = (plugin->record()->flags & effFlagsHasEditor) != 0;
    if (programCount(*plugin) > 0) {
        plugin->setProgram(0);
        // After program 0 is selected, the current program must read back as 0.
        const std::intptr_t current = plugin->program();
        if (current != 0) {
            return fail(requestText(effGetProgram) + " answers " + std::to_string(current) +
                        " after " + requestText(effSetProgram) + " 0");
        }
    }
    // The new name and the texts that follow are not judged here; they exercise the requests that
    // `requests.texts` judges.
    plugin->setProgramName("Checked");
    plugin->programName();
    if (paramCount(*plugin) > 0) {
        plugin->parameterLabel(0);
        plugin->parameterDisplay(0);
        plugin->parameterName(0);
    }
    plugin->vu();
    plugin->resume();
    plugin->suspend();
    if (!editor) {
        const std::string problem = editorRequestsWithoutEditor(*plugin);
        if (!problem.empty()) {
            return fail(problem);
        }
    }
    // `effIdentify` is asked and judged only in legacy mode; otherwise the pass message says it
    // was not judged.
    if (c.legacy()) {
        const std::intptr_t identity = plugin->identify();
        if (identity != kEffectIdentity) {
            return fail(requestText(effIdentify) + " answers " +
                        hexText(static_cast<std::uint32_t>(identity)) + ", not \"" +
                        fourCharText(kEffectIdentity) + "\"");
        }
    }
    // The texts these requests wrote are requests.texts' to judge.
    return pass(std::string(editor ? "requests 0 to 22 (editor requests left to a real window)"
                                   : "requests 0 to 22") +
                (c.legacy() ? "" : "; effIdentify not judged (a later revision)"));
}

Verdict outOfRange(CheckContext& c) {
    auto plugin = c.instance();
    if (!plugin) {
        return c.failure();
    }
    // The host-visible fields and the program and parameter state are taken before any request, to
    // compare afterwards.
    const HostFields before = plugin->hostFields();
    const std::string stateBefore = pluginState(*plugin);
    constexpr std::int32_t kMost = std::numeric_limits<std::int32_t>::max();
    constexpr std::int32_t kLeast = std::numeric_limits<std::int32_t>::min();
    if (!c.legacy()) {
        // The plug-in's revision defines numbers above 22 that a 1.x
        // checker cannot know how to call safely: only numbers no revision
        // defines are sent, with null pointers and zeros, and only survival
        // is asked.
        for (std::int32_t opcode : {-1, -23, kLeast, 1000, kMost}) {
            plugin->dispatch(opcode);
        }
        return pass(
            "later revision: requests -1, -23, -2147483648, 1000 and 2147483647 sent "
            "with null pointers and zeros; 23 to 999 not sent");
    }
    // Every byte starts as 0xA5, so any byte that differs afterwards was written by the plug-in.
    std::vector<unsigned char> buffer(256, 0xA5);
    for (std::int32_t opcode : {23, 24, 42, 100, 1000, -1, -23, kMost, kLeast}) {
        // Nonzero index, value, pointer and float are passed, so a plug-in that acts on them would
        // show it through the answer, the buffer or the state.
        const std::intptr_t answer = plugin->dispatch(opcode, 1, 1, buffer.data(), 1.0f);
        if (answer != 0) {
            return fail("request " + std::to_string(opcode) + " answers " + std::to_string(answer));
        }
        if (std::any_of(buffer.begin(), buffer.end(), [](unsigned char b) { return b != 0xA5; })) {
            return fail("request " + std::to_string(opcode) + " wrote into the host's buffer");
        }
    }
    if (plugin->hostFields() != before) {
        return fail("the record changed");
    }
    if (pluginState(*plugin) != stateBefore) {
        return fail("the program or a parameter changed");
    }
    return pass("numbers above 22 and negative numbers answer 0 and change nothing");
}

}  // namespace

std::vector<Check> requestChecks() {
    return {
        {"requests.texts", 2, 10, "names, labels and value texts fit the interface's buffers",
         texts},
        {"requests.every-number", 2, 10, "every request 0 to 22 is answered sensibly", everyNumber},
        {"requests.out-of-range", 2, 10, "numbers outside 0 to 22 answer 0 and change nothing",
         outOfRange},
    };
}

}  // namespace ostrel
