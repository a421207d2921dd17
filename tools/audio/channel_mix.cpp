/*
 * Parses a sox-style remix notation into output channels, each a list of input channels or ranges
 * with optional volumes, then resolves it against a file's channel count into a gain matrix.
 * parse() validates the notation and keeps it in text for resolve()'s messages. resolve() checks
 * that every named channel exists and turns each output's sources into per-input gains, averaging
 * sources that carry no volume.
 */
#include "ostrel/audio/channel_mix.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "ostrel/tool/text.h"

namespace ostrel {

namespace {

// A channel number at `p` (advanced past it); 0 if there is none.
int channelNumber(const char*& p) {
    // 0 doubles as "no number": a missing number, which leaves p unmoved, and a literal 0 both
    // come back 0. -1 flags overflow or any value above 4096.
    if (*p < '0' || *p > '9') {
        return 0;
    }
    char* end = nullptr;
    errno = 0;
    const long number = std::strtol(p, &end, 10);
    p = end;
    return errno == 0 && number <= 4096 ? static_cast<int>(number) : -1;
}

// A volume after a channel or range: "v0.5", "p-6", "i-6". An empty
// factor ("1v") counts 1, as in sox.
bool readVolume(const char*& p, double& gain) {
    // The letter is consumed first. 'v' is a linear factor, 'p' decibels (p-6 gives 10^(-6/20),
    // about 0.501) and 'i' the same inverted (about -0.501); a non-finite number fails.
    const char kind = *p++;
    char* end = nullptr;
    const double number = std::strtod(p, &end);
    const bool none = end == p;
    p = end;
    if (!std::isfinite(number)) {
        return false;
    }
    switch (kind) {
    case 'v': gain = none ? 1.0 : number; return true;
    case 'p': gain = std::pow(10.0, (none ? 0.0 : number) / 20.0); return true;
    case 'i': gain = -std::pow(10.0, (none ? 0.0 : number) / 20.0); return true;
    default: return false;
    }
}

}  // namespace

bool ChannelMix::parse(const std::string& notation, std::string& error) {
    text = notation;
    outputs.clear();
    std::istringstream words(notation);
    // Whitespace separates output channels; commas within a word separate the input sources summed
    // into one output.
    for (std::string word; words >> word;) {
        std::vector<Source> sources;
        std::istringstream items(word);
        for (std::string item; std::getline(items, item, ',');) {
            Source source;
            const char* p = item.c_str();
            source.first = channelNumber(p);
            source.last = source.first;
            if (*p == '-') {  // a range: "2-4", "3-", "-2", "-"
                ++p;
                // A missing start becomes channel 1; a missing end leaves last 0, which resolve()
                // reads as the file's last channel.
                source.first = std::max(source.first, 1);
                source.last = channelNumber(p);
            }
            const bool volume = *p == 'v' || *p == 'p' || *p == 'i';
            if (volume) {
                source.hasGain = readVolume(p, source.gain);
            }
            // Only the literal item "0" may have first 0, as a silent source that adds nothing.
            // Other items with no leading number, such as the empty item in "1,,2" or a bare
            // "v0.5", are rejected, as are leftover characters and reversed ranges like "4-2".
            const bool silent = item == "0";
            if (*p != '\0' || source.first < 0 || source.last < 0 || (volume && !source.hasGain) ||
                (source.first == 0 && !silent) ||
                (source.last != 0 && source.last < source.first)) {
                error = "--remix '" + notation + "': '" + item +
                        "' is not a channel (1, 2, ...), a range (2-4, 3-, -) or 0, with an "
                        "optional volume (v0.5, p-6, i-6)";
                return false;
            }
            sources.push_back(source);
        }
        if (sources.empty()) {
            error = "--remix '" + notation + "': an output channel names no input channel";
            return false;
        }
        outputs.push_back(sources);
    }
    if (outputs.empty()) {
        error = "--remix needs at least one output channel (1, 1,2, -, ...)";
        return false;
    }
    return true;
}

bool ChannelMix::resolve(int channels, const std::string& fileName,
                         std::vector<std::vector<float>>& gains, std::string& error) const {
    gains.assign(outputs.size(), std::vector<float>(static_cast<std::size_t>(channels), 0.0f));
    for (std::size_t k = 0; k < outputs.size(); ++k) {
        bool anyGain = false;
        int mixed = 0;
        for (const Source& source : outputs[k]) {
            // last 0 is an open end meaning the file's last channel; "3-" on a 2-channel file
            // fails here because first exceeds channels.
            const int last = source.last == 0 ? channels : source.last;
            if (source.first > channels || last > channels) {
                error = "--remix '" + text + "' names channel " +
                        std::to_string(std::max(source.first, last)) + ", but " + fileName +
                        " has " + counted(channels, "channel");
                return false;
            }
            anyGain = anyGain || source.hasGain;
            // mixed counts the input channels this output takes, repeats included: "1,2" counts 2,
            // "0" counts none.
            mixed += source.first == 0 ? 0 : last - source.first + 1;
        }
        for (const Source& source : outputs[k]) {
            const int last = source.last == 0 ? channels : source.last;
            // Explicit volumes win; once any source of an output has one, the rest take 1.
            // Otherwise sources are averaged: "1,2" gives each 0.5, "1v1,2" gives both 1, and
            // "1,1" sums to 1 on channel 1. max(mixed, 1) keeps an all-silent "0" from dividing by
            // zero.
            const double share = source.hasGain ? source.gain
                                 : anyGain      ? 1.0
                                                : 1.0 / std::max(mixed, 1);
            // The c >= 1 bound skips silent sources, whose first is 0.
            for (int c = source.first; c >= 1 && c <= last; ++c) {
                gains[k][static_cast<std::size_t>(c - 1)] += static_cast<float>(share);
            }
        }
    }
    return true;
}

}  // namespace ostrel
