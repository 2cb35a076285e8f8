#!/usr/bin/env bash
# Bounded libFuzzer runs (clang, AddressSanitizer and UndefinedBehaviorSanitizer) of the readers of outside data:
# DDS, mesh, TGA, palette table, settings store, sound files, the compiled-shader cache and saved games; non-zero exit on a crash.
# Environment: READER_FUZZ_SECONDS (default 4, per reader), READER_FUZZ_RUNS (inputs per reader instead of a time),
# READER_FUZZ_ONLY (one reader's name), READER_FUZZ_DIR (build and corpus directory, default build-fuzz-readers).
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${READER_FUZZ_SECONDS:-4}
runs=${READER_FUZZ_RUNS:-}
only=${READER_FUZZ_ONLY:-}
out=${READER_FUZZ_DIR:-$root/build-fuzz-readers}

if ! command -v clang++ >/dev/null 2>&1; then
  echo "fuzz_readers: clang++ not installed; skipped"
  exit 0
fi
mkdir -p "$out/obj" "$out/artifacts"
if ! printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char *, unsigned long) { return 0; }\n' |
  clang++ -fsanitize=fuzzer,address -x c++ - -o "$out/probe" >/dev/null 2>&1; then
  echo "fuzz_readers: clang's libFuzzer runtime is missing (libclang-rt-14-dev); skipped"
  exit 0
fi
shopt -s nullglob
flags=(-std=c++20 -O1 -g -fno-omit-frame-pointer -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=vptr
  -fno-sanitize-recover=undefined -ffp-contract=off -msse2 -I"$root" -I"$root/sqvm/include" -I"$root/sqvm/src"
  -I"$root/sqvm/stdlib" -I"$root/tools/fuzz/readers" -I/usr/include/stb $(pkg-config --cflags sdl2 epoxy 2>/dev/null))
fz=tools/fuzz/readers
vm=()
for f in "$root"/sqvm/src/*.cpp "$root"/sqvm/stdlib/*.cpp; do vm+=("${f#"$root"/}"); done
# Each reader: its entry, the program's sources it reads with, and the libraries they need.
declare -A srcs libs
srcs[dds]="$fz/dds_fuzz.cpp render/dds.cpp render/glDevice.cpp render/glDeviceTextures.cpp render/glDeviceState.cpp
  render/glDeviceBuffers.cpp render/glDevicePrograms.cpp render/glDeviceDraw.cpp render/glDeviceWarm.cpp misc/heap.cpp $fz/log_stubs.cpp $fz/device_stubs.cpp"
libs[dds]="$(pkg-config --libs epoxy sdl2 2>/dev/null)"
srcs[mesh]="$fz/mesh_fuzz.cpp render/mesh.cpp platform/streams.cpp misc/heap.cpp $fz/path_stub.cpp"
srcs[tga]="$fz/tga_fuzz.cpp platform/tga.cpp platform/streams.cpp misc/heap.cpp $fz/path_stub.cpp"
srcs[settings]="$fz/settings_fuzz.cpp platform/settingsStore.cpp"
srcs[palette]="$fz/palette_fuzz.cpp terrain/palettes.cpp squirrel/sqbind.cpp squirrel/sqbindCalls.cpp squirrel/sqbindVm.cpp
  squirrel/sqWatchdog.cpp misc/heap.cpp
  $fz/palette_stubs.cpp ${vm[*]}"
srcs[sound]="$fz/sound_fuzz.cpp sound/audioLayer.cpp sound/audioLayerLoad.cpp sound/audioLayerMix.cpp
  sound/audioLayerChannels.cpp"
libs[sound]="$(pkg-config --libs sndfile openal sdl2 2>/dev/null) -ldl -lpthread"
srcs[shader_cache]="$fz/shader_cache_fuzz.cpp render/d3d_shaders.cpp render/drawStates.cpp render/gfxSettings.cpp platform/streams.cpp
  platform/wholeFile.cpp misc/heap.cpp
  $fz/shader_stubs.cpp"
srcs[saved_game]="$fz/saved_game_fuzz.cpp game/savedGameFile.cpp squirrel/sqSerialize.cpp squirrel/sqbind.cpp
  squirrel/sqbindCalls.cpp squirrel/sqbindVm.cpp squirrel/sqWatchdog.cpp platform/streams.cpp misc/heap.cpp $fz/palette_stubs.cpp ${vm[*]}"
order=(dds mesh tga palette settings sound shader_cache saved_game)
# The Ogg decoding library leaks a few KB in its own error path for some damaged files: outside our code.
printf 'leak:libvorbis.so\n' >"$out/lsan_sound.supp"
declare -A lsan
lsan[sound]="suppressions=$out/lsan_sound.supp"

# Objects are rebuilt when their source or any header is newer.
newest_header=$(ls -t "$root"/{cont,misc,platform,render,sound,squirrel,terrain,game,sqvm/include,sqvm/src,sqvm/stdlib,$fz}/*.h \
  2>/dev/null | head -1)
needed=()
for t in "${order[@]}"; do
  [ -n "$only" ] && [ "$t" != "$only" ] && continue
  for s in ${srcs[$t]}; do needed+=("$s"); done
done
stale=()
for s in $(printf '%s\n' "${needed[@]}" | sort -u); do
  obj="$out/obj/${s//\//_}.o"
  if [ ! -f "$obj" ] || [ "$root/$s" -nt "$obj" ] || [ "$newest_header" -nt "$obj" ]; then stale+=("$s"); fi
done
export out root
compile_one() {
  local src=$1
  shift
  clang++ "$@" -c "$root/$src" -o "$out/obj/${src//\//_}.o"
}
export -f compile_one
if [ ${#stale[@]} -gt 0 ]; then
  echo "fuzz_readers: compiling ${#stale[@]} sources"
  if ! printf '%s\0' "${stale[@]}" | xargs -0 -P "$(nproc)" -I{} bash -c 'compile_one "$@"' _ {} "${flags[@]}"; then
    echo "fuzz_readers: build failed"
    exit 1
  fi
fi

# Seeds: small files of each kind, from the application folder where the build made them, and a few written here.
seeds="$out/seeds"
for t in "${order[@]}"; do
  [ -n "$only" ] && [ "$t" != "$only" ] && continue
  rm -rf "${seeds:?}/$t"
  mkdir -p "$seeds/$t"
done
seed() { # target, files...: the first 64 KB of each
  local t=$1 f
  shift
  [ -d "$seeds/$t" ] || return 0
  for f in "$@"; do [ -f "$f" ] && head -c 65536 "$f" >"$seeds/$t/$(basename "$f")"; done
}
app=$root/bin
seed dds $(ls -S "$app"/meshes/*.dds "$app"/*.dds 2>/dev/null | tail -n 3)
seed mesh $(ls -S "$app"/meshes/*.mesh 2>/dev/null | tail -n 3)
seed tga "$app/font.tga"
seed palette "$app/gen/palettes.csv"
seed sound $(ls -S "$app"/sound/sfx/*.wav 2>/dev/null | tail -n 2) $(ls "$app"/sound/music/*.ogg 2>/dev/null | head -n 1)
[ -d "$seeds/tga" ] && printf '\0\0\2\0\0\0\0\0\0\0\0\0\2\0\2\0\40\10%s' 0123456789abcdef >"$seeds/tga/small.tga"
[ -d "$seeds/settings" ] && printf 'GDREG 1\nv 4 9 4\nscreen_wd\0\5\0\0\nv 1 11 4\ngfx_qualityhigh\nend 2\n' >"$seeds/settings/store"
# The cache of "fuzz.sh" (first byte: the define list and compiler flags of the entry), without and with defines.
stage() { printf 'GDSB%b\0\0\0%b\0\0\0%b\1\0\0\0abcd' "$1" "$2" "$3"; }
[ -d "$seeds/shader_cache" ] && { printf '\0\25\7\20\40\24\0\0\0\35\0\0\0\35\0\0\0fuzz.sh\0common.inc\0\0'
  stage '\0' '\11' 'fuzz.sh\0\0'; stage '\1' '\11' 'fuzz.sh\0\0'; } >"$seeds/shader_cache/plain"
[ -d "$seeds/shader_cache" ] && { printf '\1\25\7\20\40\24\0\0\0\47\0\0\0\47\0\0\0fuzz.sh\0common.inc\0\0'
  stage '\0' '\23' 'fuzz.sh\0QUALITY\0\x31\0\0'; stage '\1' '\23' 'fuzz.sh\0QUALITY\0\x31\0\0'; } >"$seeds/shader_cache/defines"

# Saved games: an info file (first byte odd) and a universe file (even) as the program writes them.
if [ -d "$seeds/saved_game" ]; then
  printf '\1\0\4\21\23\0\4\21\23\6\1\0\0\0\2\4\0\0\0name\2\3\0\0\0Abc' >"$seeds/saved_game/info"
  printf '\0\0\4\21\23\6\2\0\0\0\2\6\0\0\0worlds\5\1\0\0\0\6\1\0\0\0\2\1\0\0\0x\4\0\0\200\77'\
'\2\4\0\0\0seed\3\11\0\0\0' >"$seeds/saved_game/uni"
fi

failed=0
for t in "${order[@]}"; do
  [ -n "$only" ] && [ "$t" != "$only" ] && continue
  objs=()
  for s in ${srcs[$t]}; do objs+=("$out/obj/${s//\//_}.o"); done
  # shellcheck disable=SC2086
  if ! clang++ -fsanitize=fuzzer,address,undefined "${objs[@]}" ${libs[$t]:-} -o "$out/${t}_fuzz"; then
    echo "fuzz_readers: $t: link failed"
    exit 1
  fi
  mkdir -p "$out/corpus/$t"
  bound=(-max_total_time="$seconds")
  [ -n "$runs" ] && bound=(-runs="$runs")
  LSAN_OPTIONS="${lsan[$t]:-}" "$out/${t}_fuzz" "$out/corpus/$t" "$seeds/$t" "${bound[@]}" -timeout=10 -rss_limit_mb=2560 -max_len=65536 \
    -artifact_prefix="$out/artifacts/${t}-" -print_final_stats=1 >"$out/$t.log" 2>&1
  rc=$?
  done_runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$out/$t.log" | grep -o '[0-9]*$')
  if [ $rc -ne 0 ]; then
    tail -n 30 "$out/$t.log"
    echo "fuzz_readers: $t FAILED (exit $rc); reproducer in $out/artifacts/, log in $out/$t.log"
    failed=1
  else
    echo "fuzz_readers: $t: no crash in ${done_runs:-?} inputs"
  fi
done
exit $failed
