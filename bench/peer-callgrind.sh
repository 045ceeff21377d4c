#!/usr/bin/env bash
# Instructions per stereo processBlock for kem19 (LV2, VST3) and the two Debian EQ
# peers, each hosted by kem19-peer-bench. Callgrind counts only inside the bench's
# block loop, so loading, scanning and warm-up are left out and the figures repeat
# from run to run, unlike times on a shared machine. Then, for kem19 at 64 frames,
# where the instructions go: our processBlock, JUCE's plug-in wrapper, the host.
#
#   bench/peer-callgrind.sh [path/to/kem19-peer-bench] [BLOCKS]
# Needs valgrind, and x42-plugins and lsp-plugins-lv2 for the peers (Debian packages).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
bench=${1:-$here/../build/bench/kem19-peer-bench}
blocks=${2:-1000}
names=(kem19-lv2 kem19-vst3 fil4 lsp)
frames=(64 1024)

[[ -x $bench ]] || { echo "no $bench: build the kem19-peer-bench target first" >&2; exit 2; }
command -v valgrind > /dev/null || { echo "valgrind is missing (apt-get install valgrind)" >&2; exit 2; }

out=$(mktemp -d "${TMPDIR:-/tmp}/kem19-peer-callgrind.XXXXXX")
echo "callgrind files in $out"

# Instructions per block for NAME at FRAMES.
count() {
    local file=$out/$1-$2.callgrind
    valgrind --tool=callgrind --collect-atstart=no --toggle-collect='peerBenchTimedBlocks*' \
        --callgrind-out-file="$file" "$bench" --callgrind-once "$1" "$2" "$blocks" \
        > "$out/$1-$2.log" 2>&1 || { echo "$1 at $2 frames failed, see $out/$1-$2.log" >&2; exit 1; }
    # Only the toggled function is collected, so the totals are the block loop.
    awk -v b="$blocks" '/^(summary|totals):/ { n = $2 } END { printf "%.0f", n / b }' "$file"
}

declare -A ir
for f in "${frames[@]}"; do
    for n in "${names[@]}"; do
        ir[$n/$f]=$(count "$n" "$f")
    done
done

printf '\nInstructions per stereo processBlock (callgrind Ir, %d blocks after warm-up)\n' "$blocks"
printf '%-12s %14s %10s %15s %10s\n' plug-in "64: Ir/block" "Ir/frame" "1024: Ir/block" "Ir/frame"
for n in "${names[@]}"; do
    awk -v n="$n" -v a="${ir[$n/64]}" -v b="${ir[$n/1024]}" \
        'BEGIN { printf "%-12s %14d %10.1f %15d %10.1f\n", n, a, a / 64, b, b / 1024 }'
done

printf '\nkem19 / peer, instructions per block (PASS: kem19 fewer). The peers do different work.\n'
for k in kem19-lv2 kem19-vst3; do
    for p in fil4 lsp; do
        awk -v k="$k" -v p="$p" -v k64="${ir[$k/64]}" -v p64="${ir[$p/64]}" \
            -v k1k="${ir[$k/1024]}" -v p1k="${ir[$p/1024]}" 'BEGIN {
                printf "%-10s / %-5s   64: %5.2f %s   1024: %5.2f %s\n", k, p,
                    k64 / p64, k64 < p64 ? "PASS" : "FAIL", k1k / p1k, k1k < p1k ? "PASS" : "FAIL" }'
    done
done

# Inclusive instructions per block of the first function whose name contains PATTERN.
inclusive() {
    callgrind_annotate --inclusive=yes --threshold=100 "$1" 2> /dev/null \
        | awk -v pat="$2" -v b="$blocks" '! found && index($0, pat) { gsub(",", "", $1); printf "%.0f", $1 / b; found = 1 }
                                          END { if (! found) printf "0" }'
}

breakdown() { # FILE HOST_ENTRY PLUGIN_ENTRY
    local total host entry ours engine
    total=$(awk -v b="$blocks" '/^(summary|totals):/ { n = $2 } END { printf "%.0f", n / b }' "$1")
    host=$(inclusive "$1" "$2")
    entry=$(inclusive "$1" "$3")
    ours=$(inclusive "$1" "TessalyAudioProcessor::processBlock(")
    engine=$(inclusive "$1" "dunmere::DunmereDSP::process(")
    awk -v t="$total" -v h="$host" -v e="$entry" -v o="$ours" -v g="$engine" 'function row(label, v) {
            printf "  %-52s %7d  %5.1f%%\n", label, v, 100 * v / t }
        BEGIN {
            row("bench loop (input copy, MIDI clear)", t - h)
            row("JUCE host side (before/after the plug-in call)", h - e)
            row("JUCE plug-in wrapper (around our processBlock)", e - o)
            row("our processBlock", o)
            row("  of which the engine (DunmereDSP::process)", g)
            row("total", t) }'
}

for n in kem19-lv2 kem19-vst3; do
    file=$out/$n-64.callgrind
    printf '\n%s at 64 frames: instructions per block\n' "$n"
    if [[ $n == kem19-lv2 ]]; then
        breakdown "$file" "lv2_host::LV2AudioPluginInstance::processBlock(" "lv2_client::LV2PluginInstance::run("
    else
        breakdown "$file" "juce::VST3PluginInstance::processBlock(" "juce::JuceVST3Component::process(Steinberg"
    fi
    printf '  top functions by inclusive instructions per block:\n'
    callgrind_annotate --inclusive=yes --threshold=100 "$file" 2> /dev/null \
        | awk -v b="$blocks" '/^ *[0-9,]+ \(/ && ! /libc-start|below main|ld-linux|::run\(int, char|\?\?\?:main / {
              n = $1; gsub(",", "", n); line = $0; sub(/^ *[0-9,]+ \( *[0-9.]+%\) +/, "", line)
              sub(/^[^:]*:/, "", line); sub(/ \[[^]]*\]$/, "", line)
              if (shown++ < 22) printf "  %7.0f  %s\n", n / b, substr(line, 1, 110) }'
done
