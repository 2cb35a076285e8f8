#!/usr/bin/env bash
# Runs one command under a private Xvfb server (software GL, dummy audio, no message boxes) and returns its exit code.
# Usage: xvfb-run.sh [--screen WxHxD] command [args...]
set -u

screen="1280x1024x24"
if [ "${1:-}" = "--screen" ]; then
    screen="$2"
    shift 2
fi
if [ $# -eq 0 ]; then
    echo "usage: $0 [--screen WxHxD] command [args...]" >&2
    exit 2
fi

tmp=$(mktemp -d "${TMPDIR:-/tmp}/gd-xvfb.XXXXXX") || exit 2
xpid=""
cleanup() {
    if [ -n "$xpid" ]; then
        kill "$xpid" 2>/dev/null
        wait "$xpid" 2>/dev/null
    fi
    rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# -displayfd lets the server pick a free display itself (its lock file makes this safe between parallel runs)
# and write the number once it accepts connections.
Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp -noreset 3>"$tmp/display" >"$tmp/xvfb.log" 2>&1 &
xpid=$!

display=""
for _ in $(seq 1 200); do
    if [ -s "$tmp/display" ]; then
        display=$(tr -dc '0-9' <"$tmp/display")
        [ -n "$display" ] && break
    fi
    if ! kill -0 "$xpid" 2>/dev/null; then
        break
    fi
    sleep 0.05
done
if [ -z "$display" ]; then
    echo "xvfb-run.sh: Xvfb did not start" >&2
    cat "$tmp/xvfb.log" >&2
    exit 2
fi

export DISPLAY=":$display"
export LIBGL_ALWAYS_SOFTWARE=1
export GALLIUM_DRIVER=llvmpipe
export SDL_AUDIODRIVER="${SDL_AUDIODRIVER:-dummy}"
export GD_NO_MSGBOX=1
unset WAYLAND_DISPLAY
# Sanitized builds: leaks the display, GL and sound libraries keep until exit are not ours.
supp="$(cd "$(dirname "$0")" && pwd)/lsan.supp"
if [ -f "$supp" ]; then
    export LSAN_OPTIONS="suppressions=$supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
fi

"$@"
rc=$?
exit $rc
