#!/usr/bin/env bash
# bare_delete.sh IN OUTDIR S-E...: what the delete job runs: keyframe and duration probes,
# one cut and one duration probe per kept stretch, a join with chapters.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/bare_lib.sh"

input="$1" outdir="$2"
shift 2
name="${input##*/}"
output="$outdir/${name%.*}_deleted.${name##*.}"

make_workspace
interval=$(keyframe_interval "$input")
total=$(duration_of "$input")

# The stretches before, between and after the ranges (given sorted by start).
keep=()
position=0
for range in "$@"; do
    start=$(seconds_of "${range%-*}") end=$(seconds_of "${range#*-}")
    if awk -v a="$position" -v b="$start" 'BEGIN { exit !(a < b) }'; then
        keep+=("$position-$start")
    fi
    position=$(awk -v a="$position" -v b="$end" 'BEGIN { print (a > b ? a : b) }')
done
if awk -v a="$position" -v b="$total" 'BEGIN { exit !(a < b) }'; then
    keep+=("$position-$total")
fi

segments=() durations=()
index=0
for stretch in "${keep[@]}"; do
    end=$(add_seconds "${stretch#*-}" "$interval")
    segment=$(printf '%s/segment_%04d.%s' "$work" "$index" "${name##*.}")
    cut_segment "$input" "${stretch%-*}" "$end" "$segment"
    durations+=("$(duration_of "$segment")")
    segments+=("$segment")
    index=$((index + 1))
done
join_segments "$output" "${segments[@]}"
