# Helpers for the bare_*.sh scripts: the FFmpeg and FFprobe commands a Trimora job runs,
# written plainly in bash so that bench/run can time the job against them.
# Sourced, not run.

# Seconds of HH:MM:SS[.fff].
seconds_of() {
    awk -v t="$1" 'BEGIN { n = split(t, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i]; printf "%.3f\n", s }'
}

add_seconds() {
    awk -v a="$1" -v b="$2" 'BEGIN { printf "%.6f\n", a + b }'
}

# The same probe as the job: the gap between the first two I-frames, else 4.
keyframe_interval() {
    local log interval
    log=$(ffmpeg -i "$1" -vf "select='eq(pict_type,I)',showinfo" -fps_mode vfr \
        -frames:v 3 -f null - 2>&1 </dev/null) || { echo 4.0; return; }
    interval=$(grep -o 'pts_time:[0-9.]*' <<<"$log" | head -n 2 | cut -d: -f2 |
        awk 'NR == 1 { a = $1 } NR == 2 { printf "%.6f\n", $1 - a }')
    echo "${interval:-4.0}"
}

duration_of() {
    ffprobe -v error -show_entries format=duration -of default=noprint_wrappers=1:nokey=1 "$1" </dev/null
}

# cut IN START END OUT
cut_segment() {
    ffmpeg -ss "$2" -to "$3" -i "$1" -c copy -avoid_negative_ts 1 -y "$4" \
        </dev/null 2>"$work/ffmpeg.log" || { cat "$work/ffmpeg.log" >&2; exit 1; }
}

# join OUT FILE... with one chapter per duration in the array "durations" (mp4/mkv)
join_segments() {
    local out="$1" file position=0 number=1 duration
    shift
    : >"$work/concat_list.txt"
    for file in "$@"; do
        printf "file '%s'\n" "$(realpath -s "$file" | sed "s/'/'\\\\''/g")" >>"$work/concat_list.txt"
    done
    local meta=()
    case "${out,,}" in
    *.mp4 | *.mkv)
        if ((${#durations[@]} > 0)); then
            {
                echo ';FFMETADATA1'
                for duration in "${durations[@]}"; do
                    awk -v p="$position" -v d="$duration" -v n="$number" 'BEGIN {
                        printf "\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=%d\nEND=%d\ntitle=Chapter %02d\n",
                            int(p * 1000), int((p + d) * 1000), n }'
                    position=$(add_seconds "$position" "$duration")
                    number=$((number + 1))
                done
            } >"$work/metadata.txt"
            meta=(-i "$work/metadata.txt" -map_metadata 1)
        fi
        ;;
    esac
    ffmpeg -f concat -safe 0 -i "$work/concat_list.txt" "${meta[@]}" -c copy -y "$out" \
        </dev/null 2>"$work/ffmpeg.log" || { cat "$work/ffmpeg.log" >&2; exit 1; }
}

# A private workspace in the temporary folder, removed however the script ends.
make_workspace() {
    work=$(mktemp -d "${TMPDIR:-/tmp}/bare-XXXXXX")
    trap 'rm -rf "$work"' EXIT
}
