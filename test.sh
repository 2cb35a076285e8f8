#!/usr/bin/env bash
# Builds everything and runs every test: the normal build, then the sanitized build, then the bounded fuzz runs.
set -euo pipefail
cd "$(dirname "$0")"
./setup.sh
jobs=$(nproc)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build -j "$jobs" --output-on-failure --timeout 600
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DGD_SANITIZE=ON >/dev/null
cmake --build build-asan -j "$jobs"
ctest --test-dir build-asan -j "$jobs" --output-on-failure --timeout 900 -LE no_asan
if [ -x tools/fuzz.sh ]; then tools/fuzz.sh; fi
if [ -x tools/fuzz_descriptors.sh ]; then tools/fuzz_descriptors.sh; fi
if [ -x tools/fuzz_readers.sh ]; then tools/fuzz_readers.sh; fi
if [ -x tools/fuzz_devmsg.sh ]; then tools/fuzz_devmsg.sh; fi
