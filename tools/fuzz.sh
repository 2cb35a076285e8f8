#!/usr/bin/env bash
# Bounded libFuzzer run (clang, AddressSanitizer) of the script compiler and interpreter; non-zero exit on a crash.
# Environment: SQ_FUZZ_SECONDS (default 60), SQ_FUZZ_DIR (build and corpus directory, default build-fuzz).
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${SQ_FUZZ_SECONDS:-60}
out=${SQ_FUZZ_DIR:-$root/build-fuzz}

if ! command -v clang++ >/dev/null 2>&1; then
  echo "fuzz: clang++ not installed; skipped"
  exit 0
fi
shopt -s nullglob
vm_sources=()
for f in "$root"/sqvm/src/*.cpp; do [ "$(basename "$f")" = placeholder.cpp ] || vm_sources+=("$f"); done
std_sources=("$root"/sqvm/stdlib/*.cpp)
if [ ${#vm_sources[@]} -eq 0 ] || [ ! -f "$root/sqvm/include/squirrel.h" ] || [ ${#std_sources[@]} -eq 0 ]; then
  echo "fuzz: script VM sources not present yet; skipped"
  exit 0
fi
# The VM must define every API call that the fuzz entry and the standard libraries make.
for call in sq_open sq_setinstructionlimit sq_close sq_compilebuffer sq_call sq_setprintfunc sq_setcompilererrorhandler sq_collectgarbage \
  sq_pushroottable sq_pop sq_newclosure sq_setparamscheck sq_newslot sq_newclass sq_settypetag sq_setinstanceup \
  sq_getinstanceup sq_setreleasehook sq_getstringandsize sq_getinteger sq_getfloat sq_getbool sq_throwerror \
  sq_newtable sq_rawset sq_newarray sq_arrayappend sq_getscratchpad sq_pushstring sq_pushinteger sq_pushfloat; do
  if ! grep -qE "${call}\(\s*[A-Za-z_][A-Za-z_0-9]*[ *]+[A-Za-z_]" "${vm_sources[@]}"; then
    echo "fuzz: the script VM does not define ${call} yet; skipped"
    exit 0
  fi
done
mkdir -p "$out/obj" "$out/corpus" "$out/artifacts"
probe="$out/obj/probe"
if ! printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char *, unsigned long) { return 0; }\n' |
  clang++ -fsanitize=fuzzer,address -x c++ - -o "$probe" >/dev/null 2>&1; then
  echo "fuzz: clang's libFuzzer runtime is missing (libclang-rt-14-dev); skipped"
  exit 0
fi

flags=(-std=c++20 -O1 -g -fno-omit-frame-pointer -fsanitize=fuzzer-no-link,address -ffp-contract=off
  -I"$root/sqvm/include" -I"$root/sqvm/src" -I"$root/sqvm/stdlib")
sources=("${vm_sources[@]}" "${std_sources[@]}" "$root/sqvm/alloc/sqstdalloc.cpp" "$root/tools/fuzz/sq_fuzz.cpp")

# Objects are rebuilt when their source or any VM header is newer.
newest_header=$(ls -t "$root"/sqvm/include/*.h "$root"/sqvm/src/*.h "$root"/sqvm/stdlib/*.h 2>/dev/null | head -1)
objects=()
stale=()
for src in "${sources[@]}"; do
  rel=${src#"$root"/}
  obj="$out/obj/${rel//\//_}.o"
  objects+=("$obj")
  if [ ! -f "$obj" ] || [ "$src" -nt "$obj" ] || [ "$newest_header" -nt "$obj" ]; then stale+=("$src"); fi
done
export out root
compile_one() {
  local src=$1 rel=${1#"$root"/}
  shift
  clang++ "$@" -c "$src" -o "$out/obj/${rel//\//_}.o"
}
export -f compile_one
if [ ${#stale[@]} -gt 0 ]; then
  echo "fuzz: compiling ${#stale[@]} sources"
  if ! printf '%s\0' "${stale[@]}" | xargs -0 -P "$(nproc)" -I{} bash -c 'compile_one "$@"' _ {} "${flags[@]}"; then
    echo "fuzz: build failed"
    exit 1
  fi
fi
if ! clang++ -fsanitize=fuzzer,address "${objects[@]}" -o "$out/sq_fuzz"; then
  echo "fuzz: link failed"
  exit 1
fi

# Seeds: our own scripts (conformance and fuzz seeds); the benchmark scripts run too long to be seeds.
seeds="$out/seeds"
rm -rf "$seeds"
mkdir -p "$seeds"
for f in "$root"/tools/fuzz/seeds/*.nut "$root"/sqvm/tests/*/*.nut; do
  cp "$f" "$seeds/$(echo "${f#"$root"/}" | tr '/' '_')"
done

echo "fuzz: running for ${seconds}s"
"$out/sq_fuzz" "$out/corpus" "$seeds" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2560 -max_len=8192 \
  -dict="$root/tools/fuzz/squirrel.dict" -artifact_prefix="$out/artifacts/" -print_final_stats=1 \
  >"$out/fuzz.log" 2>&1
rc=$?
tail -n 25 "$out/fuzz.log"
if [ $rc -ne 0 ]; then
  echo "fuzz: FAILED (exit $rc); reproducer in $out/artifacts/, log in $out/fuzz.log"
  exit 1
fi
echo "fuzz: no crash in ${seconds}s"
