// Loudness and differences of audio files, for the demo and for anyone
// checking a render: RMS level over all channels, peak, samples that are
// not numbers, and how two files differ, sample by sample and in what they
// declare. Each file is read once, front to back, so a pipe or a FIFO
// serves as well as a regular file.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace ostrel {

struct SoundLevels {
    long long frames = 0;
    int channels = 0;
    int rate = 0;
    double rms = 0.0;         // over every finite sample of every channel
    double peak = 0.0;        // largest finite magnitude
    long long nonFinite = 0;  // NaN and infinite samples
};

std::optional<SoundLevels> measureSound(const std::string& path, std::string& error);

struct SoundDifference {
    SoundLevels first, second;
    double largest = 0.0;     // largest |a - b| over the frames both have
    long long nonFinite = 0;  // samples where either file is NaN or infinite
    // What the files declare differently: "sample rate 44100 and 8000", ...
    std::vector<std::string> declared;
    bool same() const { return largest == 0.0 && nonFinite == 0 && declared.empty(); }
};

std::optional<SoundDifference> compareSounds(const std::string& a, const std::string& b,
                                             std::string& error);

// A level in decibels relative to full scale, "-inf dB" for silence.
std::string decibelText(double level);

}  // namespace ostrel
