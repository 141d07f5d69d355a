#!/usr/bin/env bash
# Installs what is missing, builds, and starts the program with its current
# directory at out/data, the folder that holds TAV/BD/ with the three basins.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "run.sh: no display found (neither DISPLAY nor WAYLAND_DISPLAY is set)." >&2
  echo "Start it from a graphical session, or under a virtual X server:" >&2
  echo "  xvfb-run -a -s \"-screen 0 1280x800x24\" bash scripts/run.sh" >&2
  exit 1
fi

bash scripts/install-deps.sh
bash scripts/build.sh >/dev/null

data="$root/out/data"
# Sample basins of their own sizes stand in for missing basin folders.
for entry in Rio_Belem:1200:900 Rio_Cotia:1000:760 Rio_Irai:1400:1000; do
  IFS=: read -r basin width height <<<"$entry"
  folder="$data/TAV/BD/$basin"
  if [ ! -f "$folder/Vazio.bmp" ]; then
    mkdir -p "$folder"
    echo "Making a sample basin in $folder" >&2
    "$root/build/tools/tav-make-sample-basin" "$folder" "$width" "$height"
  fi
done

cd "$data"
exec "$root/build/app/Pro_TAV"
