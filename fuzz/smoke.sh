#!/bin/sh
# A short fuzz run from the checked-in seeds: smoke.sh FUZZER WORKDIR SEEDS SECONDS [DICT]
# New inputs go to WORKDIR, never into the seeds; a finding is left in WORKDIR/artifacts.
set -eu
fuzzer=$1 work=$2 seeds=$3 seconds=$4
rm -rf "$work"
mkdir -p "$work/corpus" "$work/artifacts"
set -- -max_total_time="$seconds" -timeout=10 -print_final_stats=1 -artifact_prefix="$work/artifacts/" \
    ${5:+-dict="$5"} "$work/corpus" "$seeds"
exec "$fuzzer" "$@"
