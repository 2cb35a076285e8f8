#!/usr/bin/env bash
# Runs the benchmarks of this checkout against an older commit built in a separate worktree, the two builds
# alternately, and prints each figure's best of the runs and the ratio old / new (above 1: this checkout is faster).
#
# Usage: bench/compare.sh [--runs N] [--render] [--startup] [--build DIR] COMMIT
#   --runs N     rounds of alternate runs (default 5)
#   --render     also bench_render (under a private X server, tests/support/xvfb-run.sh); slow
#   --startup    also the start of both games to their first main-menu frame, cold and warm (bench_startup, a
#                private X server)
#   --build DIR  this checkout's build directory (default build)
# The older commit is checked out detached in ${GD_BENCH_WORKTREES:-/tmp}/gd-bench-<commit> and built there once;
# later runs reuse it. Remove it with `git worktree remove <dir>`.
set -euo pipefail

runs=5
render=0
startup=0
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build"
while [ $# -gt 0 ]; do
    case "$1" in
    --runs) runs="$2"; shift 2 ;;
    --render) render=1; shift ;;
    --startup) startup=1; shift ;;
    --build) build=$(realpath -m "$2"); shift 2 ;;
    -h | --help) sed -n '2,12p' "$0"; exit 0 ;;
    -*) echo "unknown option: $1" >&2; exit 2 ;;
    *) break ;;
    esac
done
if [ $# -ne 1 ]; then
    echo "usage: $0 [--runs N] [--render] [--startup] [--build DIR] COMMIT" >&2
    exit 2
fi
case "$runs" in '' | *[!0-9]* | 0) echo "--runs wants a positive number" >&2; exit 2 ;; esac

sha=$(git -C "$root" rev-parse --verify --quiet "$1^{commit}") || { echo "not a commit: $1" >&2; exit 2; }
short=$(git -C "$root" rev-parse --short "$sha")
base="${GD_BENCH_WORKTREES:-/tmp}/gd-bench-$short"
jobs=$(( $(nproc) < 8 ? $(nproc) : 8 ))

benches=(bench_terrain_sim bench_worldgen)
# The game data the render benchmark loads, made at build time.
data=()
if [ "$render" = 1 ] || [ "$startup" = 1 ]; then
    data=(font_data sdf_data terrain_textures fx_textures mesh_data sound_data)
fi
[ "$render" = 1 ] && benches+=(bench_render)
# The games themselves; the measuring program comes from this checkout.
[ "$startup" = 1 ] && data+=(glimmerdeeps gameobj) && benches+=(bench_startup)

configure() { # source dir, build dir
    if [ ! -f "$2/build.ninja" ]; then
        launcher=()
        command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
        cmake -S "$1" -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" >/dev/null
    fi
}

# The benchmarks a build has (an older commit may lack some), built.
build_benches() { # source dir, build dir
    configure "$1" "$2"
    local have=() targets=()
    for b in "${benches[@]}"; do
        if ninja -C "$2" -t query "$b" >/dev/null 2>&1; then have+=("$b"); fi
    done
    targets=("${have[@]}")
    for d in "${data[@]}"; do
        if ninja -C "$2" -t query "$d" >/dev/null 2>&1; then targets+=("$d"); fi
    done
    [ ${#targets[@]} -gt 0 ] && cmake --build "$2" -j "$jobs" --target "${targets[@]}" >/dev/null
    echo "${have[@]}"
}

if [ ! -d "$base" ]; then
    echo "checking out $short in $base"
    git -C "$root" worktree add --detach "$base" "$sha" >/dev/null
fi
echo "building $short in $base/build"
base_have=$(build_benches "$base" "$base/build")
echo "building this checkout in $build"
new_have=$(build_benches "$root" "$build")

out=$(mktemp -d "${TMPDIR:-/tmp}/gd-bench-out.XXXXXX")
trap 'rm -rf "$out"' EXIT

run_one() { # side, build dir, source dir, bench, round
    local exe
    exe=$(find "$2/bench" -name "$4" -type f -perm -u+x | head -n 1)
    [ -n "$exe" ] || return 0
    if [ "$4" = bench_render ]; then
        (cd "$3" && "$3/tests/support/xvfb-run.sh" --screen 1280x720x24 "$exe" --size 1280x720) >"$out/$1.$4.$5" 2>&1 || true
    else
        (cd "$3" && "$exe") >"$out/$1.$4.$5" 2>&1 || true
    fi
}

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
for b in "${benches[@]}"; do
    if [ "$b" = bench_startup ]; then
        case " $new_have " in *" $b "*) ;; *) echo "$b: not built here (needs the X11 headers), skipped"; continue ;; esac
        (cd "$root" && SDL_AUDIODRIVER= "$root/tests/support/xvfb-run.sh" --screen 1280x720x24 \
            "$(find "$build/bench" -name bench_startup -type f -perm -u+x | head -n 1)" --runs "$runs" \
            "$short=$base/bin/glimmerdeeps" "this=$root/bin/glimmerdeeps") >"$out/startup.txt" 2>&1 || true
        continue
    fi
    case " $base_have " in *" $b "*) ;; *) echo "$b: not in $short, skipped"; continue ;; esac
    case " $new_have " in *" $b "*) ;; *) echo "$b: not in this checkout, skipped"; continue ;; esac
    for r in $(seq 1 "$runs"); do
        run_one old "$base/build" "$base" "$b" "$r"
        run_one new "$build" "$root" "$b" "$r"
    done
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"

python3 - "$out" "$short" <<'EOF'
import glob, os, re, sys

out, short = sys.argv[1], sys.argv[2]

def figures(bench, text):
    """(name, milliseconds or microseconds, unit) of one run's output; smaller is better."""
    if bench == "bench_terrain_sim":
        for m in re.finditer(r"^(\S.*?)\s{2,}([\d.]+)\s+([\d.]+)", text, re.M):
            yield m.group(1).strip() + " (fastest)", float(m.group(3)), "us"
    elif bench == "bench_worldgen":
        for m in re.finditer(r"^\s+(.+?)\s+best\s+([\d.]+) ms", text, re.M):
            yield m.group(1).strip(), float(m.group(2)), "ms"
    elif bench == "bench_render":
        for m in re.finditer(r"^(\w+) quality: .*?\(([\d.]+) ms a frame\).*?main-thread CPU ([\d.]+) ms.*?"
                             r"the frame after a tick ([\d.]+) ms, the others ([\d.]+) ms", text, re.M):
            q = m.group(1)
            yield q + " frame", float(m.group(2)), "ms"
            yield q + " main-thread CPU", float(m.group(3)), "ms"
            yield q + " frame after a tick", float(m.group(4)), "ms"
            yield q + " other frames", float(m.group(5)), "ms"

def hashes(text):
    return set(re.findall(r"state hash after \d+ ticks: (\w+)", text))

benches = sorted({os.path.basename(p).split(".")[1] for p in glob.glob(os.path.join(out, "*.*.*"))})
if os.path.exists(os.path.join(out, "startup.txt")):
    print("\nbench_startup (start to the first main-menu frame):")
    for line in open(os.path.join(out, "startup.txt"), errors="replace"):
        print("  " + line.rstrip())
for bench in benches:
    best = {"old": {}, "new": {}}
    order, units, seen_hash = [], {}, {"old": set(), "new": set()}
    for side in ("old", "new"):
        for p in sorted(glob.glob(os.path.join(out, "%s.%s.*" % (side, bench)))):
            text = open(p, errors="replace").read()
            seen_hash[side] |= hashes(text)
            for name, v, unit in figures(bench, text):
                if name not in order:
                    order.append(name)
                units[name] = unit
                best[side][name] = min(v, best[side].get(name, v))
    print("\n%s, best of the runs    %s        this    ratio %s/this" % (bench, short, short))
    if not order:
        print("  no figures read (see the program's output by running it)")
    for name in order:
        o, n = best["old"].get(name), best["new"].get(name)
        ratio = ("%7.2f" % (o / n)) if o is not None and n else "      -"
        show = lambda v: "%9.1f" % v if v is not None else "        -"
        print("  %-32s %s %s %s  %s" % (name, show(o), show(n), units[name], ratio))
    if seen_hash["old"] or seen_hash["new"]:
        same = seen_hash["old"] == seen_hash["new"] and len(seen_hash["old"]) == 1
        print("  state hash: %s" % ("the same in both" if same else "DIFFERENT: %s vs %s" %
                                   (sorted(seen_hash["old"]), sorted(seen_hash["new"]))))
EOF
