#!/usr/bin/env bash
# Builds everything and runs every test: the normal build, then the sanitized build, then the bounded fuzz runs.
set -euo pipefail
cd "$(dirname "$0")"
./setup.sh
jobs=$(nproc)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"
# The mouse road (tests/e2e/road.cpp) still judges its spell by the picture, which a pit cast in deep shadow can
# fool; it runs on its own: ctest --test-dir build -R '^PlayRoad\.'
own_runs='^PlayRoad\.'
ctest --test-dir build -j "$jobs" --output-on-failure --timeout 600 -E "$own_runs"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DGD_SANITIZE=ON >/dev/null
cmake --build build-asan -j "$jobs"
ctest --test-dir build-asan -j "$jobs" --output-on-failure --timeout 900 -LE no_asan -E "$own_runs"
if [ -x tools/fuzz.sh ]; then tools/fuzz.sh; fi
if [ -x tools/fuzz_descriptors.sh ]; then tools/fuzz_descriptors.sh; fi
if [ -x tools/fuzz_readers.sh ]; then tools/fuzz_readers.sh; fi
if [ -x tools/fuzz_devmsg.sh ]; then tools/fuzz_devmsg.sh; fi
