#!/usr/bin/env bash
# The demo: a spoken phrase panned dead centre over a stereo bed whose left
# and right differ, rendered through the Linux plug-in at common = 0 and 1.
# It prints what happened to the voice and to the bed, and writes the WAVs
# and before/after spectrograms into an output folder.
#   scripts/demo.sh DIST [OUTPUT-FOLDER]
# DIST holds the plug-in, ostrel-render and ostrel-compare.
set -euo pipefail
dist=$(cd "$1" && pwd)
out=${2:-$dist/demo}
plugin=$dist/tessaro-linux-x86_64.so
render() { "$dist/ostrel-render" --quiet --param "common=$1" "$plugin" "$2" "$3"; }
compare() { "$dist/ostrel-compare" "$@"; }

mkdir -p "$out"
cd "$out"
float=(-r 44100 -e floating-point -b 32)
export SOX_OPTS="-V1"  # errors only

# The stems: a centred voice (both channels the very same samples) and a
# bed of two different noises and two tones, one per side.
espeak-ng -s 150 -w speech.wav \
  "This voice is panned dead centre. At common zero it disappears; at common one it is untouched."
sox speech.wav "${float[@]}" -c 2 voice.wav gain -3
seconds=$(soxi -D voice.wav)
sox -n "${float[@]}" -c 2 noise.wav synth "$seconds" pinknoise brownnoise vol 0.02
sox -n "${float[@]}" -c 2 tones.wav synth "$seconds" sine 196 sine 294 vol 0.1
sox -m noise.wav tones.wav bed.wav
sox -m voice.wav bed.wav mix.wav
rm speech.wav noise.wav tones.wav

for stem in voice bed mix; do
  render 0 "$stem.wav" "$stem-common0.wav"
  render 1 "$stem.wav" "$stem-common1.wav"
done

echo
echo "The centred voice alone:"
echo "  common = 0: $(compare voice.wav voice-common0.wav)"
echo "  common = 1: $(compare voice.wav voice-common1.wav)"
echo "The stereo bed alone (left and right differ):"
echo "  common = 0: $(compare bed.wav bed-common0.wav)"
echo "  common = 1: $(compare bed.wav bed-common1.wav)"
echo "Voice over bed:"
echo "  common = 0: $(compare mix.wav mix-common0.wav)"
echo "  common = 1: $(compare mix.wav mix-common1.wav)"

# The promise of the effect, checked rather than only shown.
voice0=$(compare voice-common0.wav)
voice1=$(compare voice.wav voice-common1.wav)
if [[ $voice0 != "RMS -inf dB, peak -inf dB" || $voice1 != *"largest sample difference 0" ]]; then
  echo "demo: the centred voice did not behave: '$voice0' / '$voice1'" >&2
  exit 1
fi
echo "  The voice vanishes completely at 0 and passes unchanged at 1."

sox mix.wav -n remix 1 spectrogram -x 800 -y 257 -t "voice over bed, as it was" -o mix.png
sox mix-common0.wav -n remix 1 spectrogram -x 800 -y 257 -t "voice over bed, common = 0" -o mix-common0.png
sox mix-common1.wav -n remix 1 spectrogram -x 800 -y 257 -t "voice over bed, common = 1" -o mix-common1.png

echo
echo "Wrote into $out:"
for file in *.wav *.png; do
  echo "  $file"
done
