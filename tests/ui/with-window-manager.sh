#!/bin/sh
# Runs the command given under openbox when it is installed (frames and placement as on a
# desktop), else without a window manager; the command's status is the script's.
if command -v openbox >/dev/null 2>&1; then
    openbox --sm-disable >/dev/null 2>&1 &
    manager=$!
    sleep 1
    "$@"
    status=$?
    kill "$manager" 2>/dev/null
    wait "$manager" 2>/dev/null
    exit "$status"
fi
exec "$@"
