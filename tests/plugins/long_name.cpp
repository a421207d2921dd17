// Hostile: a parameter name of 300 characters, where 8 fit: beyond the 256
// bytes hosts give.
#include "faulty.h"

class LongName : public PassThrough {
public:
    using PassThrough::PassThrough;
    void getParameterName(std::int32_t, char* text) override {
        for (int i = 0; i < 300; ++i) {
            text[i] = static_cast<char>('a' + i % 26);
        }
        text[300] = '\0';
    }
};

OSTREL_PLUGIN_ENTRY(LongName)
