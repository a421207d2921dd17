// Faulty: the parameter name runs past the host's 9-byte buffer.
#include "faulty.h"

class TextOverrun : public PassThrough {
public:
    using PassThrough::PassThrough;
    void getParameterName(std::int32_t index, char* text) override {
        copy(text, index == 0 ? "gain control" : "");
    }
};

OSTREL_FAULTY_PLUGIN(TextOverrun)
