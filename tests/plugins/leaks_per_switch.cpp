// Faulty: each program switch allocates a block it never frees.
#include "faulty.h"

class LeaksPerSwitch : public PassThrough {
public:
    using PassThrough::PassThrough;
    void setProgram(std::int32_t program) override {
        lost = new char[64];  // the block before is lost
        lost[0] = static_cast<char>(program);
        PassThrough::setProgram(program);
    }

private:
    char* lost = nullptr;
};

OSTREL_PLUGIN_ENTRY(LeaksPerSwitch)
