#!/usr/bin/env bash
# Installs what is missing, builds, and runs the program on a sample basin.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh >/dev/null
data="$PWD/out/data"
mkdir -p "$data/TAV/BD"
if [ ! -f "$data/TAV/BD/Sample/Vazio.bmp" ]; then
  build/tools/tav-make-sample-basin "$data/TAV/BD/Sample" 640 480
fi
cd "$data"
"$OLDPWD/build/app/tav-batch" --model tav --stats TAV/BD/Sample
echo "The map went to $data/Mapa_TAV.bmp"
