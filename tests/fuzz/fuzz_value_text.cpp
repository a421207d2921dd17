// The value-to-text operations with any float bit pattern, any integer and
// any sample rate: always the documented length and a NUL, never a byte
// past the 9 a host gives.
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>

#include "fuzz_input.h"
#include "ostrel/framework/audioeffect.h"

namespace {

class TextEffect : public AudioEffect {
public:
    TextEffect() : AudioEffect(nullptr, 1, 1) {}
    void process(float**, float**, std::int32_t) override {}
};

void expectLength(const char* text, std::size_t low, std::size_t high) {
    const void* nul = std::memchr(text, '\0', kParameterTextSize);
    const std::size_t length =
        nul != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nul) - text) : 99;
    if (length < low || length > high) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput in(data, size);
    const float value = in.takeFloat();
    const auto number = in.take<std::int32_t>();
    TextEffect effect;
    effect.setSampleRate(in.takeFloat());
    std::unique_ptr<char[]> text(new char[kParameterTextSize]);  // exactly what a host gives
    for (auto op : {&AudioEffect::dB2string, &AudioEffect::Hz2string, &AudioEffect::ms2string,
                    &AudioEffect::float2string}) {
        (effect.*op)(value, text.get());
        expectLength(text.get(), 8, 8);
    }
    effect.long2string(number, text.get());
    expectLength(text.get(), 7, 8);
    return 0;
}
