#!/usr/bin/env bash
# Starts the built program on a virtual X server with a window manager, checks that it
# stays up, and closes its window the way a user does; the program must then end by
# itself with status 0.
set -uo pipefail
program="$1"
work="$(mktemp -d)"
pids=()
cleanup() {
    kill "${pids[@]}" 2> /dev/null
    rm -rf "$work"
}
trap cleanup EXIT
# Qt's runtime folder, which it would otherwise make in the temporary folder and keep.
if [[ -z "${XDG_RUNTIME_DIR:-}" ]]; then
    mkdir -m 700 "$work/runtime"
    export XDG_RUNTIME_DIR="$work/runtime"
fi

# -displayfd picks a free display and tells its number.
Xvfb -displayfd 3 -screen 0 1024x800x24 -nolisten tcp 3> "$work/display" 2> /dev/null &
pids+=($!)
for _ in $(seq 100); do
    [[ -s "$work/display" ]] && break
    sleep 0.1
done
export DISPLAY=":$(cat "$work/display")"
matchbox-window-manager -use_titlebar no > /dev/null 2>&1 &
pids+=($!)
sleep 1

# Leaks of the X libraries at exit are not the program's; everything else is checked.
ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" "$program" > "$work/log" 2>&1 &
app=$!
sleep 3
if ! kill -0 "$app" 2> /dev/null; then
    wait "$app"
    echo "the program ended by itself with status $?:"
    cat "$work/log"
    exit 1
fi
if ! wmctrl -c Trimora; then
    echo "no window titled Trimora to close"
    kill "$app"
    exit 1
fi
for _ in $(seq 100); do
    kill -0 "$app" 2> /dev/null || break
    sleep 0.1
done
if kill -0 "$app" 2> /dev/null; then
    echo "the program did not end within 10 s of closing its window"
    kill -KILL "$app"
    exit 1
fi
wait "$app"
status=$?
if ((status != 0)) || grep -qE 'Sanitizer|runtime error|Segmentation|QFATAL' "$work/log"; then
    echo "the program ended with status $status:"
    cat "$work/log"
    exit 1
fi
echo "started, stayed up, and ended cleanly when its window was closed"
