// What the platforms share: reading a child's verdict, or naming its end.
#include <fstream>
#include <sstream>

#include "isolation.h"

namespace ostrel {

namespace {

std::string readAll(const std::string& path) {
    // A file that cannot be opened reads as empty text.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The last non-empty line a child printed, shortened: often the reason a
// plug-in gives before it ends the process.
std::string lastWords(const std::string& logFile) {
    std::istringstream log(readAll(logFile));
    std::string line, last;
    while (std::getline(log, line)) {
        // Trailing carriage returns and spaces are dropped, so Windows line endings and
        // space-padded blank lines do not count as the last words.
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) {
            line.pop_back();
        }
        if (!line.empty()) {
            last = line;
        }
    }
    constexpr std::size_t kMost = 160;
    // Kept to 160 characters plus "...", to hold the detail to one line.
    if (last.size() > kMost) {
        last = last.substr(0, kMost) + "...";
    }
    return last.empty() ? "" : "; it printed last: " + last;
}

}  // namespace

Verdict verdictOfChild(const ChildEnd& end, const std::string& verdictFile,
                       const std::string& logFile, int timeoutSeconds) {
    // A child that never started or that hung gives no verdict file worth reading.
    if (end.kind == ChildEnd::Kind::notStarted) {
        return fail("could not start a process for the check: " + end.detail);
    }
    if (end.kind == ChildEnd::Kind::timedOut) {
        return fail("timed out after " + std::to_string(timeoutSeconds) + " s" +
                    lastWords(logFile));
    }
    const std::string written = readAll(verdictFile);
    // The first line is the outcome word or "CRASH what"; the rest is the detail.
    const std::string first = written.substr(0, written.find('\n'));
    const std::string rest =
        written.find('\n') == std::string::npos ? "" : written.substr(written.find('\n') + 1);
    // A crash recorded by the child's handler wins over anything the way the process ended says.
    if (first.rfind("CRASH ", 0) == 0) {
        return fail("the plug-in crashed (" + first.substr(6) + ")" + lastWords(logFile));
    }
    // A verdict written in full stands, whatever happened after it.
    if (!rest.empty() && rest.back() == '\n') {
        const std::string detail = rest.substr(0, rest.size() - 1);
        if (first == "PASS") {
            return pass(detail);
        }
        if (first == "FAIL") {
            return fail(detail);
        }
        if (first == "SKIP") {
            return skip(detail);
        }
    }
    // With no complete verdict, the child either crashed or exited before writing one.
    if (end.kind == ChildEnd::Kind::crashed) {
        return fail("the plug-in crashed (" + end.detail + ")" + lastWords(logFile));
    }
    return fail("the plug-in called exit(" + std::to_string(end.code) +
                "): the process ended and no verdict came back" + lastWords(logFile));
}

}  // namespace ostrel
