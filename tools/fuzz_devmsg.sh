#!/usr/bin/env bash
# Bounded libFuzzer run (clang, AddressSanitizer) of the developer command parser; non-zero exit on a crash.
# Environment: DEV_FUZZ_SECONDS (default 10), SQ_FUZZ_DIR (build directory, default build-fuzz).
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${DEV_FUZZ_SECONDS:-10}
out=${SQ_FUZZ_DIR:-$root/build-fuzz}/devmsg

if ! command -v clang++ >/dev/null 2>&1; then
  echo "devmsg fuzz: clang++ not installed; skipped"
  exit 0
fi
mkdir -p "$out/corpus" "$out/artifacts"
if ! printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char *, unsigned long) { return 0; }\n' |
  clang++ -fsanitize=fuzzer,address -x c++ - -o "$out/probe" >/dev/null 2>&1; then
  echo "devmsg fuzz: clang's libFuzzer runtime is missing; skipped"
  exit 0
fi
if ! clang++ -std=c++20 -O1 -g -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined -I"$root" \
  "$root/tools/fuzz/dev_message_fuzz.cpp" "$root/game/devMessage.cpp" "$root/platform/streams.cpp" \
  -o "$out/dev_message_fuzz"; then
  echo "devmsg fuzz: build failed"
  exit 1
fi
# Seeds: a command with each value type, and one cut inside a text.
seeds="$out/seeds"
rm -rf "$seeds"
mkdir -p "$seeds"
printf '\013checkServer' >"$seeds/check"
printf '\020setWorldPalColor\005colori\001\002\003\004\004names\004sand' >"$seeds/pal"
printf '\011setSunDir\001xd\000\000\000\000\000\000\360\077\001yi\001\000\000\000' >"$seeds/sun"
printf '\004abcd\001ss\011cut' >"$seeds/cut"
echo "devmsg fuzz: running for ${seconds}s"
"$out/dev_message_fuzz" "$out/corpus" "$seeds" -max_total_time="$seconds" -timeout=10 -max_len=4096 \
  -artifact_prefix="$out/artifacts/" -print_final_stats=1 >"$out/fuzz.log" 2>&1
rc=$?
tail -n 5 "$out/fuzz.log"
if [ $rc -ne 0 ]; then
  echo "devmsg fuzz: FAILED (exit $rc); reproducer in $out/artifacts/, log in $out/fuzz.log"
  exit 1
fi
echo "devmsg fuzz: no crash in ${seconds}s"
