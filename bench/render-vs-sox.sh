#!/usr/bin/env bash
# kem19-render beside sox on the same work: a 10-minute 24-bit stereo 48 kHz WAV
# through a bass boost (kem19: 100 Hz, boost 10 dB; sox: bass +10 at 100 Hz),
# written as 24-bit WAV. Repetitions alternate between the two, so a burst of
# other work on the machine falls on both; each side's median wall time gives
# its throughput in times real time, and their ratio the verdict.
#
# usage: render-vs-sox.sh KEM19_RENDER [REPETITIONS]
set -euo pipefail
render=$1
repetitions=${2:-7}
minutes=10

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sox -n -r 48000 -c 2 -b 24 "$work/in.wav" synth "$((minutes * 60))" pinknoise gain -9 2>/dev/null

# Wall seconds of one run, its output thrown away.
seconds() {
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s.%N)
    echo "$end - $start" | bc
}
median() { sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }

: >"$work/kem19" && : >"$work/sox"
for ((i = 0; i < repetitions; i++)); do
    seconds "$render" "$work/in.wav" "$work/kem19.wav" --frequency 100 --boost 10 >>"$work/kem19"
    seconds sox "$work/in.wav" "$work/sox.wav" bass +10 100 >>"$work/sox"
done

# The same ten minutes at 44.1 kHz through --resample: converted to 48 kHz, shaped, converted back.
sox "$work/in.wav" -r 44100 "$work/in44.wav" rate -v 2>/dev/null
: >"$work/resample"
for ((i = 0; i < (repetitions + 1) / 2; i++)); do
    seconds "$render" "$work/in44.wav" "$work/kem19-44.wav" --frequency 100 --boost 10 --resample >>"$work/resample"
done

kem19=$(median <"$work/kem19")
peer=$(median <"$work/sox")
resampled=$(median <"$work/resample")
awk -v k="$kem19" -v s="$peer" -v r="$resampled" -v m="$minutes" 'BEGIN {
    printf "  kem19-render  %.3f s  %5.0f x real time\n", k, m * 60 / k
    printf "  sox           %.3f s  %5.0f x real time\n", s, m * 60 / s
    printf "  kem19-render --resample, the same at 44.1 kHz  %.3f s  %5.0f x real time\n", r, m * 60 / r
    ratio = s / k
    verdict = ratio >= 1 ? "PASS" : "FAIL"
    printf "  kem19-render throughput / sox throughput: %.2f  (target >= 1.00)  %s\n", ratio, verdict
    if (ratio < 1) exit 1
}'
