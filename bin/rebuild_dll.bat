#!/bin/sh
# Rebuilds the game-object module and leaves it as gameobj_new.dll for the running game to swap in.
# Build directory: $GD_BUILD_DIR, else the repository's build/. Module target: $GD_MODULE_TARGET, else gameobj.
set -e
bin_dir=$(cd "$(dirname "$0")" && pwd)
build_dir=${GD_BUILD_DIR:-$bin_dir/../build}
target=${GD_MODULE_TARGET:-gameobj}
if [ ! -f "$build_dir/CMakeCache.txt" ]; then
    echo "error: no configured build in $build_dir"
    exit 1
fi
cmake --build "$build_dir" --target "$target"
# The build writes gameobj.dll; the copy appears under the new name in one step.
cp "$bin_dir/gameobj.dll" "$bin_dir/gameobj_new.dll.tmp"
mv -f "$bin_dir/gameobj_new.dll.tmp" "$bin_dir/gameobj_new.dll"
echo "gameobj_new.dll ready"
