#!/usr/bin/env bash
# What a render holds in memory, against how long the file is: peak resident
# size of kem19-render on 1 minute and on 2 hours of 24-bit stereo 48 kHz WAV
# (the long one silence in a sparse file, so it takes no disk to make), each
# written as 24-bit WAV. The render streams, so the two must be about equal.
#
# usage: render-memory.sh KEM19_RENDER
set -euo pipefail
render=$1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Little-endian fields, as bytes.
le32() { printf '%b' "$(printf '\\x%02x' $(($1 & 255)) $(($1 >> 8 & 255)) $(($1 >> 16 & 255)) $(($1 >> 24 & 255)))"; }
le16() { printf '%b' "$(printf '\\x%02x' $(($1 & 255)) $(($1 >> 8 & 255)))"; }

# A 24-bit stereo WAV header for `seconds`, then that much silence as a hole.
silence() {
    local file=$1 seconds=$2
    local bytes=$((seconds * 48000 * 6))
    {
        printf 'RIFF'; le32 $((36 + bytes)); printf 'WAVEfmt '; le32 16
        le16 1; le16 2; le32 48000; le32 $((48000 * 6)); le16 6; le16 24
        printf 'data'; le32 "$bytes"
    } >"$file"
    truncate -s $((44 + bytes)) "$file"
}

# Peak resident kilobytes of one render.
peak() {
    /usr/bin/time -f %M -o "$work/rss" "$render" "$1" "$work/out.wav" --frequency 100 --boost 10 >/dev/null 2>&1
    rm -f "$work/out.wav"
    cat "$work/rss"
}

silence "$work/minute.wav" 60
silence "$work/hours.wav" 7200
short=$(peak "$work/minute.wav")
long=$(peak "$work/hours.wav")
awk -v s="$short" -v l="$long" 'BEGIN {
    printf "  kem19-render peak RSS, 1 minute   %6.1f MiB\n", s / 1024
    printf "  kem19-render peak RSS, 2 hours    %6.1f MiB\n", l / 1024
    # Flat: at most 2 MiB more for 120 times the audio.
    verdict = l <= s + 2048 ? "PASS" : "FAIL"
    printf "  growth from 1 minute to 2 hours: %+.1f MiB  (target <= +2.0)  %s\n", (l - s) / 1024, verdict
    if (verdict == "FAIL") exit 1
}'
