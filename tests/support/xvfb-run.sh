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
export SDL_AUDIODRIVER="${SDL_AUDIODRIVER-dummy}"
export GD_NO_MSGBOX=1
unset WAYLAND_DISPLAY
# Sanitized builds: leaks the display, GL and sound libraries keep until exit are not ours.
supp="$(cd "$(dirname "$0")" && pwd)/lsan.supp"
if [ -f "$supp" ]; then
    export LSAN_OPTIONS="suppressions=$supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
fi
# Driver libraries also leak blocks that no suppression can name: a library unloaded before exit leaves frames of
# no module. So a leak report ends the run with its own exit code, every frame names its module, and only direct
# leaks whose allocating caller lies in our own binaries fail the run; the test's own result is then taken from
# the status file the test main writes.
leak_rc=23
export LSAN_OPTIONS="${LSAN_OPTIONS}:exitcode=$leak_rc:stack_trace_format='    #%n %p %F %L {%m}'"
export GD_TEST_STATUS_FILE="$tmp/status"
repo="$(cd "$(dirname "$0")/../.." && pwd)"
exe_dir="$(cd "$(dirname "$(command -v "$1" || echo "$1")")" 2>/dev/null && pwd)"

# Prints the direct leaks allocated by our own code (the first frame outside the sanitizer runtime lies under one
# of the given folders); nothing when every leak belongs to a system library.
our_leaks() {
    awk -v roots="$repo:${GD_BINARY_DIR:-}:$exe_dir" '
        BEGIN { n = split(roots, r, ":") }
        function ours(m,   i) {
            for (i = 1; i <= n; i++)
                if (r[i] != "" && index(m, r[i] "/") == 1)
                    return 1
            return 0
        }
        /^(Direct|Indirect) leak of / { direct = ($1 == "Direct"); judged = 0; block = $0; next }
        direct && !judged && /^ *#[0-9]+ / {
            block = block "\n" $0
            m = $0
            if (match(m, /\{[^{}]*\}$/))
                m = substr(m, RSTART + 1, RLENGTH - 2)
            else
                m = ""
            if (m ~ /lib(asan|ubsan|lsan|clang_rt)[^\/]*$/)
                next
            judged = 1
            if (ours(m))
                print block
            next
        }
        /^$/ { direct = 0 }
    ' "$1"
}

{ "$@" 2>&1 1>&3 3>&- | tee "$tmp/stderr" >&2; rc=${PIPESTATUS[0]}; } 3>&1
if [ "$rc" -eq "$leak_rc" ] && grep -q "ERROR: LeakSanitizer: detected memory leaks" "$tmp/stderr" &&
    ! grep -q "ERROR: AddressSanitizer\|runtime error:" "$tmp/stderr"; then
    ours=$(our_leaks "$tmp/stderr")
    if [ -n "$ours" ]; then
        echo "xvfb-run.sh: leaks allocated by our own code:" >&2
        echo "$ours" >&2
    elif [ -s "$tmp/status" ]; then
        echo "xvfb-run.sh: the leaks reported above were allocated inside system libraries; the result stands" >&2
        rc=$(cat "$tmp/status")
    fi
fi
exit $rc
