// Faulty: the parameter name runs past the host's 9-byte buffer.
#include <cstring>

#include "faulty.h"

class TextOverrun : public PassThrough {
public:
    using PassThrough::PassThrough;
    void getParameterName(std::int32_t index, char* text) override {
        std::strcpy(text, index == 0 ? "gain control" : "");  // 13 bytes, where 9 fit
    }
};

OSTREL_PLUGIN_ENTRY(TextOverrun)
