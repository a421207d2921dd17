// The line at the foot of the terminal that shows how far the work is.
#pragma once

#include <string>

namespace ostrel {

// A line on standard error drawn again as the work moves on, moved out of
// the way of every message, and cleared at the end. Shows nothing unless
// `show` (a terminal, and not --quiet). Not for several threads at once.
class StatusLine {
public:
    explicit StatusLine(bool show) : show(show) {}
    // Shows "[####      ] text": `filled` of `width` cells filled.
    void draw(int filled, int width, const std::string& text);
    // Prints `message` where the line was, and the line again below it.
    void print(const std::string& message);
    // Leaves the line to what follows.
    void end();

private:
    void erase() const;
    void redraw() const;

    bool show;
    std::string drawn;  // what the line shows; empty when nothing
};

}  // namespace ostrel
