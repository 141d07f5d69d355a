#!/usr/bin/env bash
# Makes the raw data of the studies beside this script (dados/) and runs each of them,
# writing the maps the README shows (mapas/NAME.png) and each area table (NAME.csv
# beside it).
#
#   bash make-maps.sh [BUILD_DIR]
#
# It runs tav-batch from BUILD_DIR when given, else from the source tree's build/ when
# this is a built source tree, else from PATH (as the package installs it); the data
# script needs python3-gdal and python3-numpy. Installed, the examples are read-only:
# copy the folder first (cp -r /usr/share/doc/tav/examples ~/tav-exemplos).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [ $# -gt 0 ]; then
  build=$(cd "$1" && pwd)
  PATH="$build/app:$PATH"
elif [ -f "$here/../../CMakeLists.txt" ] && [ -x "$here/../../build/app/tav-batch" ]; then
  PATH="$here/../../build/app:$PATH"
fi
if ! command -v tav-batch >/dev/null; then
  echo "make-maps.sh: tav-batch is not on PATH; install the tav package, or build the" \
    "source tree first (bash scripts/build.sh)" >&2
  exit 1
fi
if [ ! -w "$here" ]; then
  echo "make-maps.sh: cannot write into $here; copy the examples folder to a folder of" \
    "yours and run the copy: cp -r $(dirname "$here") ~/tav-exemplos &&" \
    "bash ~/tav-exemplos/dados_brutos/make-maps.sh" >&2
  exit 1
fi
cd "$here"
/usr/bin/python3 make-data.py dados
mkdir -p mapas
for study in crepani ross_emergente; do
  tav-batch --check "$study.toml" >/dev/null
  tav-batch -q --out "mapas/$study.png" --stats="mapas/$study.csv" "$study.toml"
done
echo "Made the maps in $here/mapas"
