#!/usr/bin/env bash
# bare_merge.sh OUTDIR NAME FILE...: what the merge job runs: one duration probe per file
# for the chapters, then a join.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/bare_lib.sh"

outdir="$1" name="$2"
shift 2

make_workspace
durations=()
first="${1##*.}"
case "${first,,}" in
mp4 | mkv)
    for file in "$@"; do
        durations+=("$(duration_of "$file")")
    done
    ;;
esac
join_segments "$outdir/$name" "$@"
