// A live instance driven through its record by random requests, parameter
// changes and processing calls, ending with the close request. Every text
// buffer has exactly the size the interface gives it, on the heap, so that
// AddressSanitizer sees a single byte written past it.
#include <memory>
#include <vector>

#include "fuzz_input.h"
#include "ostrel/effect/adelay.h"

namespace {

std::intptr_t AEFFECT_CALL host(AEffect*, std::int32_t opcode, std::int32_t, std::intptr_t, void*,
                                float) {
    return opcode == audioMasterVersion ? 2 : 0;
}

std::int32_t requestNumber(FuzzInput& in) {
    const auto choice = in.take<std::uint8_t>();
    // Mostly the defined requests and their neighbours; sometimes anything.
    return choice < 224 ? static_cast<std::int32_t>(choice % 28) - 2 : in.take<std::int32_t>();
}

void request(AEffect* record, FuzzInput& in) {
    const std::int32_t opcode = requestNumber(in);
    if (opcode == effClose) {
        return;  // closing is the last action, below
    }
    const auto index = in.take<std::int32_t>();
    const auto value = static_cast<std::intptr_t>(in.take<std::int64_t>());
    const float opt = in.takeFloat();
    std::unique_ptr<char[]> text;
    ERect* rect = nullptr;
    void* ptr = nullptr;
    switch (opcode) {
    case effSetProgramName: {  // a name of any length the input gives
        const std::size_t length = in.take<std::uint8_t>();
        text.reset(new char[length + 1]);
        for (std::size_t i = 0; i < length; ++i) {
            text[i] = static_cast<char>(in.take<std::uint8_t>() | 1);
        }
        text[length] = '\0';
        ptr = text.get();
        break;
    }
    case effGetProgramName:
        text.reset(new char[kProgramNameSize]);
        ptr = text.get();
        break;
    case effGetParamLabel:
    case effGetParamDisplay:
    case effGetParamName:
        text.reset(new char[kParameterTextSize]);
        ptr = text.get();
        break;
    case effEditGetRect: ptr = &rect; break;
    default:
        text.reset(new char[1]);  // nothing else may write at all
        ptr = text.get();
        break;
    }
    record->dispatcher(record, opcode, index, value, ptr, opt);
}

void processing(AEffect* record, FuzzInput& in, bool replacing) {
    const int frames = static_cast<int>(in.take<std::uint8_t>() % 70) - 3;
    const std::size_t size = frames > 0 ? static_cast<std::size_t>(frames) : 0;
    std::vector<std::unique_ptr<float[]>> channels;
    for (int c = 0; c < 4; ++c) {
        channels.emplace_back(new float[size]);
        for (std::size_t i = 0; i < size; ++i) {
            channels.back()[i] = in.takeFloat();
        }
    }
    float* inputs[2] = {channels[0].get(), channels[1].get()};
    float* outputs[2] = {channels[2].get(), channels[3].get()};
    if (in.take<std::uint8_t>() % 4 == 0) {  // in place now and then
        outputs[0] = inputs[0];
        outputs[1] = inputs[1];
    }
    (replacing ? record->processReplacing : record->process)(record, inputs, outputs, frames);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput in(data, size);
    AEffect* record = (new ADelay(host))->getAeffect();
    for (int action = 0; action < 64 && !in.empty(); ++action) {
        switch (in.take<std::uint8_t>() % 5) {
        case 0:
        case 1: request(record, in); break;
        case 2: record->setParameter(record, in.take<std::int32_t>() % 3, in.takeFloat()); break;
        case 3: record->getParameter(record, in.take<std::int32_t>()); break;
        default: processing(record, in, in.take<std::uint8_t>() % 2 == 0); break;
        }
    }
    record->dispatcher(record, effClose, 0, 0, nullptr, 0.0f);
    return 0;
}
