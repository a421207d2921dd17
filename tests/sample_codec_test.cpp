// The audio files' sample conversion: the fast kernels give exactly the
// reference's bytes, clip counts and peaks, and the reference itself keeps
// the promises the tools make (16- and 24-bit samples come back bit for
// bit; beyond full scale is clipped and counted; NaN is written as 0).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "ostrel/audio/sample_codec.h"
#include "ostrel/test/bits.h"
#include "sample_codec_kernels.h"

namespace {

using ostrel::ClipCount;
using ostrel::Sample;
using ostrel::SampleLayout;

// The bits of every sample, so that any NaN compares too.
std::vector<std::uint32_t> bitsOf(const std::vector<float>& samples) {
    std::vector<std::uint32_t> bits;
    bits.reserve(samples.size());
    for (float sample : samples) {
        bits.push_back(ostrel::test::bitsOf(sample));
    }
    return bits;
}

// Every 16-bit and 24-bit sample, read and written again, is itself.
TEST(SampleCodec, IntegersComeBackBitForBit) {
    for (Sample sample : {Sample::s8, Sample::u8, Sample::s16, Sample::s24}) {
        const SampleLayout layout{sample, false, 1};
        const int width = ostrel::sampleBytes(sample);
        const std::size_t count = sample == Sample::s24 ? 1u << 24 : 1u << (8 * width);
        std::vector<unsigned char> bytes(count * static_cast<std::size_t>(width));
        for (std::size_t i = 0; i < count; ++i) {
            for (int b = 0; b < width; ++b) {
                bytes[i * static_cast<std::size_t>(width) + static_cast<std::size_t>(b)] =
                    static_cast<unsigned char>(i >> (8 * b));
            }
        }
        std::vector<float> plane(count);
        float* planes[] = {plane.data()};
        ostrel::decodeSamples(layout, bytes.data(), count, planes);
        std::vector<unsigned char> again(bytes.size());
        const float* constPlanes[] = {plane.data()};
        ClipCount clips;
        ostrel::encodeSamples(layout, constPlanes, count, again.data(), clips);
        EXPECT_EQ(again, bytes) << ostrel::sampleBits(sample) << " bits";
        EXPECT_EQ(clips.clipped, 0);
    }
}

TEST(SampleCodec, ClipsAreCountedAndNaNIsSilence) {
    const float values[] = {1.0f,
                            -1.0f,
                            32767.5f / 32768,
                            32767.4f / 32768,
                            -32768.5f / 32768,
                            -32768.6f / 32768,
                            std::numeric_limits<float>::quiet_NaN(),
                            -std::numeric_limits<float>::infinity()};
    const std::int16_t written[] = {32767, -32768, 32767, 32767, -32768, -32768, 0, -32768};
    const int clipped = 4;  // 1.0, 32767.5, -32768.6 and minus infinity
    std::vector<unsigned char> bytes(sizeof written);
    const float* planes[] = {values};
    ClipCount clips;
    ostrel::kernels::encodeReference({Sample::s16, false, 1}, planes, 8, bytes.data(), clips);
    EXPECT_EQ(std::memcmp(bytes.data(), written, sizeof written), 0);
    EXPECT_EQ(clips.clipped, clipped);
    EXPECT_TRUE(std::isinf(clips.peak));
}

#if defined(__SSE2__)
// Samples of every kind a plug-in can give: ordinary, at and beyond full
// scale, ties that round to even, infinities, NaN, tiny.
std::vector<float> awkward(std::size_t count, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> around(-2.5f, 2.5f);
    const float specials[] = {0.0f,
                              -0.0f,
                              1.0f,
                              -1.0f,
                              32767.5f / 32768,
                              32767.25f / 32768,  // just inside full scale
                              32766.5f / 32768,
                              -32768.5f / 32768,
                              -32768.25f / 32768,
                              0.5f / 32768,
                              1.5f / 32768,
                              1e30f,
                              -1e38f,
                              std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(),
                              std::numeric_limits<float>::quiet_NaN(),
                              std::numeric_limits<float>::denorm_min()};
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i) {
        samples[i] = random() % 4 == 0 ? specials[random() % std::size(specials)] : around(random);
    }
    return samples;
}

TEST(SampleCodec, FastKernelsGiveTheReferencesBytes) {
    // Long blocks into planes on a 16-byte boundary are decoded with streamed
    // stores: 16387 frames takes that way (where the allocator aligns so)
    // and ends in a tail.
    for (std::size_t frames : {0u, 1u, 3u, 4u, 5u, 7u, 8u, 1000u, 4099u, 16387u}) {
        for (int channels : {1, 2, 3}) {
            std::vector<std::vector<float>> planes;
            std::vector<const float*> pointers;
            planes.reserve(channels);
            pointers.reserve(channels);
            for (int c = 0; c < channels; ++c) {
                planes.push_back(awkward(frames, static_cast<unsigned>(frames * 7 + c)));
            }
            for (auto& plane : planes) {
                pointers.push_back(plane.data());
            }
            for (Sample sample : {Sample::s16, Sample::s24, Sample::f32}) {
                const SampleLayout layout{sample, false, channels};
                const std::size_t size =
                    frames * static_cast<std::size_t>(channels * ostrel::sampleBytes(sample));
                std::vector<unsigned char> fast(size), reference(size);
                ClipCount fastClips, referenceClips;
                ostrel::encodeSamples(layout, pointers.data(), frames, fast.data(), fastClips);
                ostrel::kernels::encodeReference(layout, pointers.data(), frames, reference.data(),
                                                 referenceClips);
                EXPECT_EQ(fast, reference) << frames << " frames, " << channels << " channels";
                EXPECT_EQ(fastClips.clipped, referenceClips.clipped) << frames;
                EXPECT_EQ(fastClips.peak, referenceClips.peak) << frames;
                // And back: the bytes read as the reference reads them.
                std::vector<std::vector<float>> read(static_cast<std::size_t>(channels),
                                                     std::vector<float>(frames)),
                    readReference = read;
                std::vector<float*> to, toReference;
                for (int c = 0; c < channels; ++c) {
                    to.push_back(read[static_cast<std::size_t>(c)].data());
                    toReference.push_back(readReference[static_cast<std::size_t>(c)].data());
                }
                ostrel::decodeSamples(layout, fast.data(), frames, to.data());
                ostrel::kernels::decodeReference(layout, fast.data(), frames, toReference.data());
                for (int c = 0; c < channels; ++c) {
                    EXPECT_EQ(bitsOf(read[static_cast<std::size_t>(c)]),
                              bitsOf(readReference[static_cast<std::size_t>(c)]))
                        << frames << " frames, channel " << c;
                }
            }
        }
    }
}
#endif

}  // namespace
