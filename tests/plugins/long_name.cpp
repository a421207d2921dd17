// Hostile: a parameter name of 200 characters, where 8 fit.
#include "faulty.h"

class LongName : public PassThrough {
public:
    using PassThrough::PassThrough;
    void getParameterName(std::int32_t, char* text) override {
        for (int i = 0; i < 200; ++i) {
            text[i] = static_cast<char>('a' + i % 26);
        }
        text[200] = '\0';
    }
};

OSTREL_PLUGIN_ENTRY(LongName)
