#!/usr/bin/env bash
# Builds the game and starts it from its application directory.
set -euo pipefail
cd "$(dirname "$0")"
./setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target glimmerdeeps
exec ./bin/glimmerdeeps "$@"
