// A plug-in's state in a file of the renderer's own: text, one fact per
// line, so that it can be read, compared and kept under version control.
//
//   ostrel-state 1
//   identifier 0x5A515552 ZQUR
//   program 0
//   parameter 0 0.498319417 common
//
// The identifier is the plug-in's; a parameter's value is its own (0 to 1)
// with nine significant digits, which give back the same float; the name
// after it is for people, and not read. A plug-in that keeps its state in
// a chunk of its own has the chunk, in base64 on one line, instead of its
// parameters:
//
//   chunk bGV2ZWw9MC4yNQ==
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "ostrel/host/binary_format.h"
#include "ostrel/tool/replaced_file.h"
#include "ostrel/tool/text.h"
#include "render_stages.h"

namespace ostrel {

namespace {

// parseState compares the whole first line with this text, so a header with trailing spaces or a
// carriage return is refused as not a state file.
constexpr const char* kStateHeader = "ostrel-state 1";

// Used only in loadState's mismatch message. It puts the four-letter form in parentheses, while
// saveState writes it bare after the hex number.
std::string identifierText(std::int32_t id) {
    return hexText(static_cast<std::uint32_t>(id)) + " (" + safeText(fourCharText(id)) + ")";
}

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Each group of up to three bytes gives four letters. Letter k is taken from the alphabet while k
// <= left, and the rest are '='. For example, one byte left gives two letters and "==", and two
// bytes left give three letters and "=". The reserve rounds up to whole groups: 4 bytes reserve 8
// letters.
std::string toBase64(const std::vector<unsigned char>& bytes) {
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t left = bytes.size() - i;
        const std::uint32_t group = std::uint32_t{bytes[i]} << 16 |
                                    (left > 1 ? std::uint32_t{bytes[i + 1]} << 8 : 0) |
                                    (left > 2 ? std::uint32_t{bytes[i + 2]} : 0);
        for (std::size_t k = 0; k < 4; ++k) {
            text += k <= left ? kBase64[group >> (18 - 6 * k) & 63] : '=';
        }
    }
    return text;
}

// Base64 that is whole: groups of four of its letters, padded with '='
// at the end alone.
bool fromBase64(const std::string& text, std::vector<unsigned char>& bytes) {
    // Counts the trailing '='. For an empty text, find_last_not_of gives npos, and npos + 1 wraps
    // to 0, so padding is 0 and the empty check below refuses it. For a text of only '=', padding
    // equals its size and is then refused as more than 2.
    const std::size_t padding = text.size() - std::min(text.find_last_not_of('=') + 1, text.size());
    // find_first_not_of also finds an '=' that stands before the padding, so padding inside the
    // text is refused along with foreign letters.
    if (text.empty() || text.size() % 4 != 0 || padding > 2 ||
        text.find_first_not_of(kBase64) < text.size() - padding) {
        return false;
    }
    bytes.clear();
    bytes.reserve(text.size() / 4 * 3);
    std::uint32_t group = 0;
    for (std::size_t i = 0; i < text.size() - padding; ++i) {
        // Each letter adds six bits. After a fourth letter the low 24 bits hold three bytes. Older
        // bits shifted higher are dropped by the unsigned char cast.
        group = group << 6 | static_cast<std::uint32_t>(std::strchr(kBase64, text[i]) - kBase64);
        if (i % 4 == 3) {
            for (int shift : {16, 8, 0}) {
                bytes.push_back(static_cast<unsigned char>(group >> shift));
            }
        }
    }
    // A leftover of 2 letters holds 12 bits, giving one byte at a shift of 4. A leftover of 3
    // letters holds 18 bits, giving bytes at shifts of 10 and 2. A leftover of 1 letter cannot
    // reach here, because it would need three '=' and padding above 2 is refused.
    const std::size_t tail = (text.size() - padding) % 4;  // 2 or 3 letters: 1 or 2 bytes
    for (std::size_t k = 1; k < tail; ++k) {
        bytes.push_back(static_cast<unsigned char>(group >> (6 * tail - 8 * k)));
    }
    return true;
}

// The file's lines into `state`; false with `error` naming the line that
// does not read.
bool parseState(const std::string& path, std::istream& in, PluginState& state, std::string& error) {
    std::string line;
    int number = 1;
    // Every line after the header is numbered from 2 in the error messages.
    if (!std::getline(in, line) || line != kStateHeader) {
        error = path + " is not a state file of this renderer (its first line is not '" +
                kStateHeader + "')";
        return false;
    }
    bool identified = false;
    while (std::getline(in, line)) {
        ++number;
        std::istringstream fields(line);
        std::string key;
        fields >> key;
        // Blank lines read as true and are skipped. Any key not handled below leaves read false,
        // so an unknown key fails the whole file.
        bool read = key.empty();
        if (key == "identifier") {
            std::uint32_t id = 0;
            // The value is read as hexadecimal, and the text after it is not read. If identifier
            // appears more than once, the last one wins.
            read = identified = static_cast<bool>(fields >> std::hex >> id);
            state.identifier = static_cast<std::int32_t>(id);
        } else if (key == "program") {
            read = static_cast<bool>(fields >> state.program);
        } else if (key == "parameter") {
            PluginState::Value value{};
            read = static_cast<bool>(fields >> value.index >> value.value);
            // Only the index and the value are extracted, so the name that saveState writes after
            // them is ignored.
            state.values.push_back(value);
        } else if (key == "chunk") {
            std::string text;
            // fromBase64 clears the chunk first, so a later chunk line replaces an earlier one
            // rather than appending.
            read = static_cast<bool>(fields >> text) && fromBase64(text, state.chunk);
        }
        if (!read) {
            error = path + ", line " + std::to_string(number) + ": '" + safeText(line) +
                    "' does not read as a state";
            return false;
        }
    }
    if (!identified) {
        error = path + " names no plug-in (it has no identifier line)";
        return false;
    }
    return true;
}

}  // namespace

bool loadState(const RenderOptions& options, const RecordInfo& info, const Plan& plan,
               BridgedPlugin& plugin, RenderReport& report, std::string& error) {
    PluginState read;
    const PluginState* state = options.givenState.get();
    // A state handed in through the options takes precedence over options.loadState, and `from`
    // names whichever one was used in the mismatch message.
    const std::string from = state != nullptr ? "the state given" : options.loadState;
    if (state == nullptr) {
        std::ifstream file(options.loadState);
        if (!file) {
            return misuse(report, error,
                          options.loadState + ": no such file, or it cannot be read");
        }
        if (!parseState(options.loadState, file, read, error)) {
            return misuse(report, error, error);
        }
        state = &read;
    }
    // A state saved from another plug-in counts as misuse of the command line, not as a failure of
    // the plug-in.
    if (state->identifier != info.uniqueID) {
        return misuse(report, error,
                      from + " was saved from the plug-in " + identifierText(state->identifier) +
                          ", and " + options.plugin + " is " + identifierText(info.uniqueID));
    }
    if (!giveState(*state, info, 0, plan.instances, plugin)) {
        error = plugin.error();
        return false;
    }
    return true;
}

// For each instance in [first, last), the program is set first and then the chunk and the
// parameters, so that these apply over the program's settings. A program or parameter index
// outside the plug-in's range is skipped without error. A program of -1, as readState writes when
// the plug-in has no programs, sets none.
bool giveState(const PluginState& state, const RecordInfo& info, int first, int last,
               BridgedPlugin& plugin) {
    std::intptr_t answer = 0;
    for (int k = first; k < last; ++k) {
        if (state.program >= 0 && state.program < info.numPrograms &&
            !plugin.dispatch(k, effSetProgram, 0, state.program, 0.0f, answer)) {
            return false;
        }
        if (!state.chunk.empty() && !plugin.setState(k, state.chunk)) {
            return false;
        }
        for (const PluginState::Value& v : state.values) {
            if (v.index >= 0 && v.index < info.numParams &&
                !plugin.setParameter(k, v.index, v.value)) {
                return false;
            }
        }
    }
    return true;
}

// The state is read from instance 0 alone. When the plug-in keeps its state in chunks and hands
// back a non-empty chunk, the parameter loop does not run, so the saved file has either a chunk or
// parameters, matching the file format.
bool readState(const RecordInfo& info, BridgedPlugin& plugin, PluginState& state) {
    std::intptr_t program = 0;
    if (info.numPrograms > 0 && !plugin.dispatch(0, effGetProgram, 0, 0, 0.0f, program)) {
        return false;
    }
    state.identifier = info.uniqueID;
    state.program = info.numPrograms > 0 ? static_cast<std::int32_t>(program) : -1;
    state.names.clear();
    state.values.clear();
    state.chunk.clear();
    if ((info.flags & effFlagsProgramChunks) != 0 && !plugin.getState(0, state.chunk)) {
        return false;
    }
    for (std::int32_t i = 0; state.chunk.empty() && i < info.numParams; ++i) {
        PluginState::Value v{i, 0.0f};
        std::string name, fault;
        if (!plugin.parameter(0, i, v.value) ||
            !plugin.text(0, effGetParamName, i, kParameterTextSize, name, fault)) {
            return false;
        }
        state.values.push_back(v);
        // names is filled in step with values because saveState indexes both by the same i.
        state.names.push_back(name);
    }
    return true;
}

bool saveState(const std::string& path, const PluginState& state, std::string& error) {
    std::string text = std::string(kStateHeader) + "\n";
    text += "identifier " + hexText(static_cast<std::uint32_t>(state.identifier)) + " " +
            safeText(fourCharText(state.identifier)) + "\n";
    // A program of -1 writes no program line, so loading such a file leaves the plug-in's program
    // as it is.
    if (state.program >= 0) {
        text += "program " + std::to_string(state.program) + "\n";
    }
    if (!state.chunk.empty()) {
        text += "chunk " + toBase64(state.chunk) + "\n";
    }
    for (std::size_t i = 0; i < state.values.size(); ++i) {
        char value[32];
        // %g drops trailing zeros, so 0.5f is written as "0.5". Nine digits fit easily in the
        // 32-byte buffer.
        std::snprintf(value, sizeof value, "%.9g", static_cast<double>(state.values[i].value));
        text += "parameter " + std::to_string(state.values[i].index) + " " + value + " " +
                safeText(state.names[i]) + "\n";
    }
    ReplacedFile file;
    int fd = -1;
    if (!file.prepare(path, false, error) || (fd = file.open(error)) < 0) {
        return false;
    }
    // A short write moves `done` forward and the loop writes the rest. EINTR retries, and a zero
    // or negative result without EINTR stops with errno's text.
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote <= 0) {
            error = "cannot write " + path + ": " + std::strerror(errno);
            return false;
        }
        done += static_cast<std::size_t>(wrote);
    }
    // The new contents become the file at `path` only through commit, after every byte has been
    // written.
    return file.commit(error);
}

}  // namespace ostrel
