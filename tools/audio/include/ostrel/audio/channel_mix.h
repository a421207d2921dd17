// A channel map for audio read from a file, in the notation sox's remix
// effect uses: output channels separated by spaces, each a list of input
// channels separated by commas, mixed.
//
//   "1 2"        the first two channels
//   "1,2"        one channel: 1 and 2 mixed, each at half
//   "1v0.5,3"    one channel: 1 at half, plus 3
//   "-"          one channel: every channel mixed, each at 1/n
//   "2-4", "3-"  ranges of channels, mixed into one
//   "0"          a silent channel
//
// A volume follows a channel or range: v and a factor ("v0.5", "v-1"), p
// and a gain in dB ("p-6"), or i and a gain in dB with the polarity
// inverted ("i-6"). In an output channel where no volume is given, each of
// its n input channels counts 1/n; where any is given, the others count 1.
#pragma once

#include <string>
#include <vector>

namespace ostrel {

class ChannelMix {
public:
    // Reads `notation`; false with `error` naming what is wrong in it.
    bool parse(const std::string& notation, std::string& error);
    bool empty() const { return outputs.empty(); }
    const std::string& notation() const { return text; }

    // The gains for the file `name` of `channels` channels, one row per
    // output channel, one column per input channel; false with `error` set
    // when the map names a channel the file lacks.
    bool resolve(int channels, const std::string& name, std::vector<std::vector<float>>& gains,
                 std::string& error) const;

private:
    struct Source {
        int first = 1;  // 1-based; 0 in a silent channel
        int last = 1;   // 0: up to the file's last channel
        bool hasGain = false;
        double gain = 1.0;
    };
    std::string text;
    std::vector<std::vector<Source>> outputs;
};

}  // namespace ostrel
