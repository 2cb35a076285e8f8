#!/usr/bin/env bash
# The long soak: random play for ten minutes (or the seconds given) under a private Xvfb, from a build folder.
# Usage: tests/e2e/soak.sh [build-folder] [seconds] [seed]
set -u
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
build="$(cd "${1:-$repo/build}" && pwd)"
export GD_SOAK_SECONDS="${2:-600}"
[ -n "${3:-}" ] && export GD_SOAK_SEED="$3"
export GD_TEST_SOURCE_DIR="$repo"
exe="$build/tests/e2e/test_e2e"
if [ ! -x "$exe" ]; then
    echo "soak.sh: $exe is not built (cmake --build $build --target test_e2e)" >&2
    exit 2
fi
cd "$build/tests/e2e" && exec "$repo/tests/support/xvfb-run.sh" "$exe" --gtest_filter='PlaySoak.*'
