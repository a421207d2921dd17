// Hostile: ends badly (OSTREL_ENDING: 1 a crash, 2 exit(0), 3 a hang)
// where the build says (OSTREL_WHERE: 1 effClose, after processing went
// well; 2 effGetParamDisplay).
#include "faulty.h"

class EndsBadly : public PassThrough {
public:
    using PassThrough::PassThrough;
    void close() override {
        if (OSTREL_WHERE == 1) {
            endBadly(OSTREL_ENDING);
        }
    }
    void getParameterDisplay(std::int32_t index, char* text) override {
        if (OSTREL_WHERE == 2) {
            endBadly(OSTREL_ENDING);
        }
        PassThrough::getParameterDisplay(index, text);
    }
};

OSTREL_PLUGIN_ENTRY(EndsBadly)
