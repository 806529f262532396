#!/usr/bin/env bash
# run-under-xvfb.sh <program> [argument...]
# Runs the program on an X server of its own (Xvfb, one 1280x1024 screen of 24 bits, no window
# manager) and ends the server afterwards; the program's exit status is the script's. The server
# picks a free display number itself (-displayfd), so any number of these run side by side, and
# it takes only clients that hold its cookie.
set -euo pipefail

work=$(mktemp -d "${TMPDIR:-/tmp}/vt-xvfb.XXXXXX")
server=""
finish() {
    if [[ -n "$server" ]]; then
        kill "$server" 2>/dev/null || true
        wait "$server" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap finish EXIT

: >"$work/auth"
cookie=$(mcookie)
# The server accepts every cookie of its file, whatever display the entry names.
xauth -q -f "$work/auth" add :0 . "$cookie"
exec {numbers}< <(exec Xvfb -displayfd 1 -auth "$work/auth" -nolisten tcp \
                      -screen 0 1280x1024x24 2>"$work/log")
server=$!
if ! read -r -t 120 display <&"$numbers" || [[ -z "$display" ]]; then
    echo "run-under-xvfb: Xvfb did not start:" >&2
    cat "$work/log" >&2
    exit 1
fi
exec {numbers}<&-
xauth -q -f "$work/auth" add ":$display" . "$cookie"

status=0
DISPLAY=":$display" XAUTHORITY="$work/auth" "$@" || status=$?
exit "$status"
