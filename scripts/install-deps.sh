#!/usr/bin/env bash
# Installs the Debian packages the project builds and tests with.
# Does nothing (no apt-get update either) when every package is already present.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev xvfb xauth fonts-dejavu-core xdotool
  libpng-dev libjpeg62-turbo-dev libtiff-dev libgif-dev
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev
  inkscape
  libqt6opengl6-dev libgl-dev libglu1-mesa-dev libegl-dev libfontconfig-dev libfreetype-dev
)
# The sound of recordings (Ogg Vorbis).
packages+=(libogg-dev libvorbis-dev)
# The preview's sound output.
packages+=(libsdl2-dev)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
