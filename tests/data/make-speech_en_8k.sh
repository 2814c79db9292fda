#!/usr/bin/env bash
# Makes tests/data/speech_en_8k.wav: about three and a half seconds of synthetic English speech with
# short pauses, 8000 Hz, 16-bit signed, mono. Needs espeak-ng and sox. The committed file is
# the fixture; re-running may give slightly different samples with other tool versions.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
espeak-ng -v en -s 150 -w "$tmp/voice.wav" \
  "The quick brown fox jumps over the lazy dog."
# Half a second of silence in front and behind, so the fixture has known silent segments.
sox "$tmp/voice.wav" -r 8000 -b 16 -e signed-integer -c 1 "$here/speech_en_8k.wav" \
  pad 0.5 0.5 norm -3
