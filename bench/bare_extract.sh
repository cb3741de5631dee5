#!/usr/bin/env bash
# bare_extract.sh IN OUTDIR S-E...: what the extract job runs for one joined file with
# chapters: keyframe and duration probes, one cut and one duration probe per range, a join.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/bare_lib.sh"

input="$1" outdir="$2"
shift 2
name="${input##*/}"
output="$outdir/${name%.*}_extracted.${name##*.}"

make_workspace
interval=$(keyframe_interval "$input")
duration_of "$input" >/dev/null

segments=() durations=()
index=0
for range in "$@"; do
    end=$(add_seconds "$(seconds_of "${range#*-}")" "$interval")
    segment=$(printf '%s/segment_%04d.%s' "$work" "$index" "${name##*.}")
    cut_segment "$input" "${range%-*}" "$end" "$segment"
    durations+=("$(duration_of "$segment")")
    segments+=("$segment")
    index=$((index + 1))
done
join_segments "$output" "${segments[@]}"
