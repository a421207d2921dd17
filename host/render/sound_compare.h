// Loudness and differences of audio files, for the demo and for anyone
// checking a render: RMS level over all channels, peak, and the largest
// difference between two files sample by sample.
#pragma once

#include <optional>
#include <string>

namespace ostrel {

struct SoundLevels {
    long long frames = 0;
    int channels = 0;
    double rms = 0.0;   // over every sample of every channel
    double peak = 0.0;  // largest magnitude
};

std::optional<SoundLevels> measureSound(const std::string& path, std::string& error);

// The largest |a - b| over every sample; the files must have the same
// channel count and length.
std::optional<double> largestDifference(const std::string& a, const std::string& b,
                                        std::string& error);

// A level in decibels relative to full scale, "-inf" for silence.
std::string decibelText(double level);

}  // namespace ostrel
