#!/usr/bin/env bash
# Makes the layers of the example study examples/rio_belem/estudo.toml: the built-in
# Rio Belém basin's seven layers as GeoTIFFs (the grade in band 1, 255 outside the
# basin as no data), placed on a 30 m grid in SIRGAS 2000 / UTM zone 23S.
#
#   bash examples/make-example-study.sh [BUILD_DIR]     (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
if [ ! -x "$build/tools/tav-make-basins" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" --target tav-make-basins tav-study tav-batch >/dev/null
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/tools/tav-make-basins" "$work" >/dev/null
basin="$work/TAV/BD/Rio_Belem"
out=examples/rio_belem
# The basin is 1650 x 1704 pixels: 49.5 km x 51.12 km at 30 m.
for pair in declividade:Declividade solo:Solo cobertura_vegetal:cobertura_vegetal clima:Clima \
            rocha:Rocha antropica:Antropica app:APP; do
  role=${pair%%:*}
  file=${pair#*:}
  gdal_translate -q -b 1 -a_srs EPSG:31983 -a_ullr 650000 7200000 699500 7148880 -a_nodata 255 \
    -co TILED=YES -co COMPRESS=DEFLATE "$basin/$file.bmp" "$out/$role.tif" 2>/dev/null
done
echo "Made the layers of $out/estudo.toml; run: $build/app/tav-batch --stats $out/estudo.toml"
