#!/usr/bin/env bash
# Installs what is missing, builds, and starts the program with its current
# directory at out/data, the folder that holds TAV/BD/ with the three basins.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"

bash scripts/install-deps.sh
bash scripts/build.sh >/dev/null

# The built-in basins: made where missing, kept where a folder already holds its eight files.
data="$root/out/data"
"$root/build/tools/tav-make-basins" "$data"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "run.sh: built, but no display found (neither DISPLAY nor WAYLAND_DISPLAY is set)." >&2
  echo "Start it from a graphical session, or under a virtual X server:" >&2
  echo "  xvfb-run -a -s \"-screen 0 1280x800x24\" bash scripts/run.sh" >&2
  exit 1
fi

cd "$data"
exec "$root/build/app/Pro_TAV"
