#!/usr/bin/env bash
# Remakes bin/first_frame.states, the draw states up to the first main-menu frame that a first start prepares on
# its shader workers. The game is started from copies of bin/ without the cache folder and the list (each start reads
# the list the one before wrote), at both graphics qualities, a few times each since the menu's world differs from
# start to start, under a private X server; the last list the game wrote replaces bin/first_frame.states. The last
# start of each quality is held to one processor: its menu world takes long enough for the loading screen to draw
# its progress bar, which a slow machine's start draws too.
# Usage: tools/first_frame_states.sh [STARTS_PER_QUALITY]   (default 3, then the one held to one processor; needs
# the game built into bin/)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
starts=${1:-3}
case "$starts" in '' | *[!0-9]* | 0) echo "STARTS_PER_QUALITY wants a positive number" >&2; exit 2 ;; esac
[ -x "$root/bin/glimmerdeeps" ] || { echo "build the game first (bin/glimmerdeeps)" >&2; exit 2; }

tmp=$(mktemp -d "${TMPDIR:-/tmp}/gd-first-frame.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
list="$tmp/first_frame.states" # the list so far: none at first, so no state of an older build stays

for quality in -gfx-high -gfx-low; do
    for run in $(seq 0 "$starts"); do
        cpus=()
        [ "$run" = "$starts" ] && cpus=(taskset -c 0)
        rm -rf "$tmp/app" "$tmp/home"
        mkdir -p "$tmp/app" "$tmp/home"
        (cd "$root/bin" && tar cf - --exclude=./cache --exclude=./shots .) | tar xf - -C "$tmp/app"
        rm -f "$tmp/app/first_frame.states"
        [ -f "$list" ] && cp "$list" "$tmp/app/first_frame.states"
        # The game ends on SIGTERM once its first frame was recorded.
        XDG_CONFIG_HOME="$tmp/home/config" XDG_DATA_HOME="$tmp/home/data" XDG_CACHE_HOME="$tmp/home/cache" \
            GD_NO_MSGBOX=1 "$root/tests/support/xvfb-run.sh" --screen 1280x720x24 bash -c '
                "${@:3}" "$1/glimmerdeeps" -720 "$2" >"$1/log" 2>&1 &
                pid=$!
                for _ in $(seq 1 1200); do
                    grep -q "first frame: " "$1/log" 2>/dev/null && break
                    kill -0 "$pid" 2>/dev/null || break
                    sleep 0.1
                done
                kill -TERM "$pid" 2>/dev/null
                wait "$pid"' _ "$tmp/app" "$quality" "${cpus[@]}" || true
        grep "first frame: " "$tmp/app/log" || { echo "no first frame recorded; the log:" >&2; cat "$tmp/app/log" >&2; exit 1; }
        [ -f "$tmp/app/cache/first_frame.states" ] && cp "$tmp/app/cache/first_frame.states" "$list"
    done
done
cp "$list" "$root/bin/first_frame.states"
echo "bin/first_frame.states: $(($(wc -l <"$list") - 1)) draw states"
