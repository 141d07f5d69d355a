#!/usr/bin/env bash
# Builds the BMP fuzz target with clang and libFuzzer into build-fuzz/ and fuzzes the
# reader for the given number of seconds (default 60) in one process on one core.
# The corpus grows in build-fuzz/corpus/ from run to run; a failing input is left in
# build-fuzz/artifacts/ and the script fails.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
bash scripts/install-deps.sh

cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTAV_FUZZ=ON -DTAV_BUILD_UI=OFF -DTAV_BUILD_BENCH=OFF -DTAV_BUILD_TESTS=OFF -DTAV_WERROR=ON >/dev/null
cmake --build build-fuzz -j2 --target tav-fuzz-load-bmp tav-make-bmp-seeds >/dev/null

out="$PWD/build-fuzz"
rm -rf "$out/seeds"
mkdir -p "$out/corpus" "$out/artifacts"
"$out/fuzz/tav-make-bmp-seeds" "$out/seeds"

# Every input goes through a few small files; in memory that is three times faster.
shm=/dev/shm
[ -d "$shm" ] && [ -w "$shm" ] || shm="$out"
TMPDIR="$(mktemp -d "$shm/tav-fuzz.XXXXXX")"
export TMPDIR
trap 'rm -rf "$TMPDIR"' EXIT
export ASAN_OPTIONS="halt_on_error=1:abort_on_error=1:detect_leaks=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
echo "Fuzzing LoadBmp for $seconds s" >&2
if ! "$out/fuzz/tav-fuzz-load-bmp" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len=4096 -dict=fuzz/bmp.dict -print_final_stats=1 -artifact_prefix="$out/artifacts/" \
    "$out/corpus" "$out/seeds" fuzz/regressions 2>"$out/fuzz.log"; then
  tail -n 60 "$out/fuzz.log" >&2
  echo "The fuzzer found a failing input; it is in $out/artifacts/" >&2
  exit 1
fi
grep -E "^(stat::number_of_executed_units|stat::new_units_added|Done)" "$out/fuzz.log" >&2 || true
