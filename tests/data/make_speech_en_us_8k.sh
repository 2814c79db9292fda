#!/usr/bin/env bash
# Makes speech_en_us_8k.wav, the English speech fixture of the codec tests: a few seconds of
# synthetic speech from espeak-ng (Debian package espeak-ng), converted by sox (package sox) to
# 8000 Hz, 16-bit signed, mono WAVE. The committed file is what the tests read; run this only
# to make it again (another espeak-ng version gives slightly different audio).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
espeak-ng -v en-us -s 160 -a 120 -w "$tmp/speech.wav" \
  "The quick brown fox jumps over the lazy dog. Please call me back at five."
# -D: no dither, so the conversion is repeatable; the gain keeps the peaks clear of clipping.
sox -D "$tmp/speech.wav" -r 8000 -c 1 -b 16 -e signed-integer "$here/speech_en_us_8k.wav" gain -3
