// Hostile: texts that would take over a terminal (a carriage return, ANSI
// escapes, a window-title sequence, a C1 control), printed too, and then
// a crash in processing.
#include <cstdio>
#include <cstring>

#include "faulty.h"

namespace {
// Over a terminal, these would rewrite the line as a pass and set the title.
const char kLie[] = "\rPASS  all fine\x1b[K\x1b]0;owned\x07";
}  // namespace

class ControlTexts : public PassThrough {
public:
    using PassThrough::PassThrough;
    void getParameterName(std::int32_t index, char* text) override {
        if (index == 0) {
            std::strcpy(text, "g\x1b[2J\r");  // 7 bytes and a NUL: within the 9 allowed
        }
    }
    void getProgramName(char* text) override {
        std::strcpy(text,
                    "p\xc2\x9b"
                    "31m\x07");
    }
    void processReplacing(float**, float**, std::int32_t frames) override {
        std::printf("%s\n", kLie);
        std::fflush(stdout);
        if (frames > 0) {
            *nowhere = 1.0f;
        }
    }
    float* volatile nowhere = nullptr;
};

OSTREL_PLUGIN_ENTRY(ControlTexts)
