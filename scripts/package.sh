#!/usr/bin/env bash
# Builds the Debian package tav_<version>_<arch>.deb into build/ and prints its path.
# Install it with: sudo apt install ./build/tav_<version>_<arch>.deb
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh >/dev/null
log="$(mktemp)"
trap 'rm -f "$log"' EXIT
if ! (cd build && cpack -G DEB) >"$log" 2>&1; then
  cat "$log" >&2
  echo "package.sh: cpack failed" >&2
  exit 1
fi
sed -n 's/^CPack: - package: \(.*\) generated\.$/\1/p' "$log"
