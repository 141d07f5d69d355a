#!/usr/bin/env bash
# Builds and runs the benchmarks.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh >/dev/null
cmake --build build -j"$(nproc)" --target benchmarks >/dev/null
for b in build/bench/bench_*; do
  [ -x "$b" ] && "$b" "$@"
done
