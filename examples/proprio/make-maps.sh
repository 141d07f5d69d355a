#!/usr/bin/env bash
# Makes the data of the studies in examples/proprio/ and runs each of them, writing
# the maps the README shows (examples/proprio/mapas/NAME.png) and each area table
# (NAME.csv beside it).
#
#   bash examples/proprio/make-maps.sh [BUILD_DIR]     (default: build)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$root" && cd "${1:-build}" && pwd)
cd "$root/examples/proprio"
/usr/bin/python3 make-data.py dados
mkdir -p mapas
for study in ross_potencial ross_emergente crepani_21 crepani_5; do
  "$build/app/tav-batch" --check "$study.toml" >/dev/null
  "$build/app/tav-batch" -q --out "mapas/$study.png" --stats="mapas/$study.csv" "$study.toml"
done
echo "Made the maps in examples/proprio/mapas"
