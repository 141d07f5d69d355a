#!/usr/bin/env bash
# Installs the Debian packages the project needs, only those that are missing.
# As root it runs apt-get; otherwise it prints the one line to run and fails.
set -euo pipefail

packages=(
  cmake make g++ pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev fonts-dejavu-core fonts-liberation
  xvfb xauth
  clang libclang-rt-14-dev clang-format-14
  imagemagick python3-pil gdal-bin
  libgdal-dev libtomlplusplus-dev libcli11-dev python3-gdal python3-numpy
  libmuparser-dev libeigen3-dev libxlsxwriter-dev
  dpkg-dev lintian desktop-file-utils man-db file x11-utils
  poppler-utils
  gettext locales qt6-translations-l10n
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "These packages are missing. Install them as root, then run this again:" >&2
  echo "  apt-get update && apt-get install -y ${missing[*]}" >&2
  exit 1
fi
echo "Installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
apt-get update -q >&2
apt-get install -y -q --no-install-recommends "${missing[@]}" >&2
