#!/usr/bin/env bash
# Installs the Debian packages the project needs, quietly when all are present.
set -euo pipefail
pkgs=(
  build-essential cmake ninja-build pkg-config git ccache
  clang libclang-rt-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libsdl2-dev libsdl2-mixer-dev libfluidsynth-dev timgm6mb-soundfont
  libgtk-3-dev
  libsqlite3-dev libsodium-dev
  libpng-dev libfreetype-dev
  fonts-nanum fonts-unfonts-core fonts-terminus
  xvfb xauth
  desktop-file-utils appstream lintian dpkg-dev fakeroot file man-db
)
missing=()
for p in "${pkgs[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
