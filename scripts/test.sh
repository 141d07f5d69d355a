#!/usr/bin/env bash
# Installs what is missing, checks the sources' formatting (clang-format-14), builds, makes the Debian package and runs every test (the
# package's checks among them); then builds the core and its tests again with
# AddressSanitizer and UndefinedBehaviorSanitizer into build-asan/ (only what the
# tests run: target tav-tests; no window, no benchmarks) and runs them (the
# first report fails the run); then fuzzes the BMP reader for 60 s. Each phase's time
# is printed as it ends and all of them again at the end.
set -euo pipefail
cd "$(dirname "$0")/.."

phases=()
phase_start=$(date +%s)
run_start=$phase_start
# Ends the phase under way with the given name: its time is printed and kept.
phase_done() {
  local now
  now=$(date +%s)
  phases+=("$(printf '%-22s %5d s' "$1" $((now - phase_start)))")
  echo "== $1: $((now - phase_start)) s" >&2
  phase_start=$now
}
trap 'echo "== phase times" >&2; printf "   %s\n" "${phases[@]}" >&2; echo "   total                  $(( $(date +%s) - run_start )) s" >&2' EXIT

bash scripts/install-deps.sh
phase_done "packages"
bash scripts/check-format.sh
phase_done "format check"
bash scripts/build.sh
phase_done "build"
# The Debian package, which the test tav_package_check takes apart and checks.
bash scripts/package.sh >/dev/null
phase_done "package"
export QT_QPA_PLATFORM=offscreen
ctest --test-dir build --output-on-failure -j"$(nproc)"
phase_done "tests"

# Robustness
export ASAN_OPTIONS="halt_on_error=1:abort_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan-suppressions.txt"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAV_SANITIZE=ON -DTAV_WERROR=ON \
  -DTAV_BUILD_UI=OFF -DTAV_BUILD_BENCH=OFF >/dev/null
cmake --build build-asan -j"$(nproc)" --target tav-tests >/dev/null
phase_done "sanitizer build"
ctest --test-dir build-asan --output-on-failure -j"$(nproc)"
phase_done "sanitizer tests"
bash scripts/fuzz.sh 60
phase_done "fuzzing"
