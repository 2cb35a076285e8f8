#!/usr/bin/env bash
# Bounded libFuzzer run (clang, AddressSanitizer and UndefinedBehaviorSanitizer) of the distance-field font and icon
# descriptor readers; non-zero exit on a crash.
# Environment: DESC_FUZZ_SECONDS (default 30), DESC_FUZZ_DIR (build and corpus directory, default build-fuzz-desc).
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${DESC_FUZZ_SECONDS:-30}
out=${DESC_FUZZ_DIR:-$root/build-fuzz-desc}

if ! command -v clang++ >/dev/null 2>&1; then
  echo "fuzz_descriptors: clang++ not installed; skipped"
  exit 0
fi
mkdir -p "$out/corpus" "$out/artifacts"
if ! printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char *, unsigned long) { return 0; }\n' |
  clang++ -fsanitize=fuzzer,address -x c++ - -o "$out/probe" >/dev/null 2>&1; then
  echo "fuzz_descriptors: clang's libFuzzer runtime is missing (libclang-rt-14-dev); skipped"
  exit 0
fi
flags=(-std=c++20 -O1 -g -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined -fno-sanitize=vptr -fno-sanitize-recover=undefined
  -ffp-contract=off -msse2 -I"$root" -I"$root/sqvm/include")
if ! clang++ "${flags[@]}" "$root/tools/fuzz/dist_fuzz.cpp" "$root/render/distFontRead.cpp" "$root/misc/heap.cpp" \
  -o "$out/dist_fuzz"; then
  echo "fuzz_descriptors: build failed"
  exit 1
fi
echo "fuzz_descriptors: running for ${seconds}s"
"$out/dist_fuzz" "$out/corpus" "$root/tools/fuzz/descriptor_seeds" -max_total_time="$seconds" -timeout=10 \
  -rss_limit_mb=2560 -max_len=4096 -artifact_prefix="$out/artifacts/" -print_final_stats=1 >"$out/fuzz.log" 2>&1
rc=$?
tail -n 12 "$out/fuzz.log"
if [ $rc -ne 0 ]; then
  echo "fuzz_descriptors: FAILED (exit $rc); reproducer in $out/artifacts/, log in $out/fuzz.log"
  exit 1
fi
echo "fuzz_descriptors: no crash in ${seconds}s"
