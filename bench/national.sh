#!/usr/bin/env bash
# A study the size of Brazil's 30 m grid: a box of 147000 x 143000 pixels (21 Gcells),
# about 9.5 Gpx of it land with data, seven layers each a mosaic of VRT tiles (2351
# tiles of 2048 x 2048 over a handful of real tiles; no tile where there is no land),
# the built-in TAV model, the map a DEFLATE GeoTIFF with its overviews made during the
# run. It prints the wall time, the processor time, Mpx/s and the peak memory next to
# the targets (the whole box in 6 minutes or less, peak 256 MiB or less, on two cores).
#
#   bash bench/national.sh              # the whole box
#   TAV_NATIONAL_SCALE=0.25 bash bench/national.sh   # each side x 0.25: about 20 s
#
# It needs a built tree (bash scripts/build.sh; TAV_BUILD_DIR to use another build
# folder) and GDAL's Python bindings. The data set is made once, in a few seconds and
# about 10 MB, in $TAV_BENCH_CACHE/national-SCALE (default ~/.cache/tav-bench); the
# map is written into $TAV_NATIONAL_OUT (default BUILD_DIR/national; keep it off
# tmpfs: the whole box's map takes about 0.7 GB) and removed afterwards unless
# TAV_NATIONAL_KEEP=1. TAV_NATIONAL_MEM gives --mem (default: the program's 256).
set -euo pipefail
cd "$(dirname "$0")/.."
scale=${TAV_NATIONAL_SCALE:-1}
build=$(cd "${TAV_BUILD_DIR:-build}" && pwd)
batch=$build/app/tav-batch
basins=$build/tools/tav-make-basins
for tool in "$batch" "$basins"; do
  if [ ! -x "$tool" ]; then
    echo "national.sh: $tool is missing; build first: bash scripts/build.sh" >&2
    exit 1
  fi
done
if ! /usr/bin/python3 -c 'from osgeo import gdal; import numpy' 2>/dev/null; then
  echo "national.sh: GDAL's Python bindings are missing: bash scripts/install-deps.sh" >&2
  exit 1
fi

cache=${TAV_BENCH_CACHE:-$HOME/.cache/tav-bench}
data=$cache/national-$scale
if [ ! -f "$data/complete" ]; then
  echo "making the data set in $data (once)" >&2
  rm -rf "$data"
  mkdir -p "$data"
  [ -f "$cache/basins/TAV/BD/Rio_Cotia/Solo.bmp" ] || "$basins" "$cache/basins" >/dev/null
  /usr/bin/python3 bench/national_data.py "$cache/basins/TAV/BD/Rio_Cotia" "$data" "$scale"
  touch "$data/complete"
fi
about() { awk -v k="$1" '$1 == k { print $2 }' "$data/national.txt"; }
width=$(about width) height=$(about height) pixels=$(about data)

out=${TAV_NATIONAL_OUT:-$build/national}
mkdir -p "$out"
map=$out/brasil.tif
mem=()
[ -n "${TAV_NATIONAL_MEM:-}" ] && mem=(--mem "$TAV_NATIONAL_MEM")
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
# Wall, user and system seconds and the peak resident set in KiB, as the kernel counts them.
/usr/bin/time -f '%e %U %S %M' -o "$out/time.txt" \
  "$batch" -q --model tav "${mem[@]}" --stats="$out/areas.csv" --out "$map" "$data/study.toml" \
  >"$out/largest.txt"
load_after=$(cut -d' ' -f1-3 /proc/loadavg)
read -r wall user system peak <"$out/time.txt"
overviews=$(gdalinfo "$map" | grep -c '^  Overviews:' || true)
map_bytes=$(stat -c %s "$map")
classed=$(awk -F, 'NR > 1 && $1 ~ /^[1-5]$/ { n += $3 } END { printf "%.0f", n }' "$out/areas.csv")

awk -v w="$width" -v h="$height" -v p="$pixels" -v c="$classed" -v wall="$wall" -v user="$user" \
  -v sys="$system" -v peak="$peak" -v bytes="$map_bytes" -v ovr="$overviews" -v scale="$scale" \
  -v tiles="$(about present)" -v real="$(about real)" -v before="$load_before" \
  -v after="$load_after" -v cores="$(nproc)" 'BEGIN {
  cells = w * h
  printf "national study: %d x %d = %.2f Gcells, %.2f Gpx with data (%.2f G classed), 7 layers\n",
    w, h, cells / 1e9, p / 1e9, c / 1e9
  printf "  each a VRT mosaic of %d tiles of 2048 x 2048 over %d real tiles; TAV; DEFLATE map%s\n",
    tiles, real, (ovr > 0 ? " with overviews" : " WITHOUT overviews")
  # The targets are for the whole box; a smaller box gets the time in proportion.
  target = 360 * cells / (147000 * 143000)
  printf "  wall       %8.1f s      target <= %.1f s%s\n", wall, target,
    (scale == 1 ? "" : " (6 min scaled to the box)")
  printf "  processor  %8.1f s      user %.1f + system %.1f; %.2f of %d cores\n", user + sys,
    user, sys, (user + sys) / wall, cores
  printf "  speed      %8.1f Mpx/s  over the box; %.1f Mpx/s over the pixels with data\n",
    cells / wall / 1e6, p / wall / 1e6
  printf "  peak       %8.1f MiB    target <= 256 MiB\n", peak / 1024
  printf "  map        %8.1f MiB\n", bytes / 1048576
  printf "  load average before: %s; after: %s\n", before, after
  printf "  met: time %s, memory %s\n", (wall <= target ? "yes" : "NO"), (peak / 1024 <= 256 ? "yes" : "NO")
}'
[ "${TAV_NATIONAL_KEEP:-0}" = 1 ] || rm -f "$map" "$map.aux.xml" "${map%.tif}.qml"
