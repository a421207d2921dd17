/*
 * Keeps one progress line on standard error: draw rebuilds and redraws it, print erases it, writes
 * the message and redraws it below, and end erases it and empties `drawn` so later calls redraw
 * nothing.
 */
#include "status_line.h"

#include <cstdio>

namespace ostrel {

void StatusLine::draw(int filled, int width, const std::string& text) {
    if (!show) {
        return;
    }
    drawn = "[" + std::string(static_cast<std::size_t>(filled), '#') +
            std::string(static_cast<std::size_t>(width - filled), ' ') + "] " + text;
    redraw();
}

void StatusLine::print(const std::string& message) {
    erase();
    std::fputs(message.c_str(), stderr);
    redraw();
}

void StatusLine::end() {
    erase();
    drawn.clear();
}

void StatusLine::erase() const {
    if (!drawn.empty()) {
        // Carriage return, then clear to the line's end.
        std::fputs("\r\x1b[K", stderr);
    }
}

void StatusLine::redraw() const {
    if (!drawn.empty()) {
        std::fprintf(stderr, "\r%s", drawn.c_str());
        std::fflush(stderr);
    }
}

}  // namespace ostrel
