#!/usr/bin/env bash
# Starts the built program offscreen, checks that it stays up, and ends it.
set -uo pipefail
program="$1"
log="$(mktemp)"
trap 'rm -f "$log"' EXIT
QT_QPA_PLATFORM=offscreen "$program" > "$log" 2>&1 &
pid=$!
sleep 3
if ! kill -0 "$pid" 2> /dev/null; then
    wait "$pid"
    echo "the program ended by itself with status $?:"
    cat "$log"
    exit 1
fi
kill -TERM "$pid"
wait "$pid"
status=$?
if ((status != 143)); then
    echo "expected the program to end on SIGTERM (status 143), got $status:"
    cat "$log"
    exit 1
fi
if grep -qE 'Sanitizer|Segmentation|Aborted|QFATAL|ASSERT' "$log"; then
    cat "$log"
    exit 1
fi
echo "started, stayed up and ended on request"
