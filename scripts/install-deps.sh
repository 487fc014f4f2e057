#!/usr/bin/env bash
# Installs the Debian packages the project needs.
#   scripts/install-deps.sh run    what building and running the program needs (scripts/run.sh)
#   scripts/install-deps.sh [all]  that and what the tests and benchmarks need (scripts/test.sh)
# Does nothing (no apt-get update either) when every package is already present.
set -euo pipefail

what=${1:-all}
case "$what" in
  run | all) ;;
  *)
    echo "usage: $0 [run|all]" >&2
    exit 2
    ;;
esac

# Building the program and running it.
packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev fonts-dejavu-core
  libpng-dev libjpeg62-turbo-dev libtiff-dev libgif-dev
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev
  inkscape
  libqt6opengl6-dev libgl-dev libglu1-mesa-dev libegl-dev libfontconfig-dev libfreetype-dev
)
# Names in Chinese and Japanese: DejaVu has no CJK glyphs, and fontconfig lets the windows fall
# back to this font (1.6 MB; the Noto CJK fonts are 56 MB).
packages+=(fonts-wqy-microhei)
# The sound of recordings (Ogg Vorbis).
packages+=(libogg-dev libvorbis-dev)
# The preview's sound output.
packages+=(libsdl2-dev)
# The SVG road's reading of drawings before Inkscape sees them.
packages+=(libxml2-dev)
# The SVG road's test that Inkscape opens nothing a drawing names traces its system calls.
packages+=(strace)
# The polygon clipper of the importers' clipping regions.
packages+=(libpolyclipping-dev)
# The tests and benchmarks: the test frameworks, and the virtual screen with its input tool for
# the window tests.
if [ "$what" = all ]; then
  packages+=(googletest libgtest-dev libgmock-dev libbenchmark-dev xvfb xauth xdotool)
  # The window tests ask the X server for the size hints a window manager reads.
  packages+=(libxcb1-dev)
  # clang, for the release build of the tests and the libFuzzer programs (whose run-time, with
  # libFuzzer, is only recommended by the compiler's package).
  packages+=(clang libclang-rt-14-dev)
fi

# One query for every package (one per package costs seconds on a busy machine).
declare -A installed=()
while read -r name status; do
  if [ "$status" = "install ok installed" ]; then installed[$name]=1; fi
done < <(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for p in "${packages[@]}"; do
  if [ -z "${installed[$p]:-}" ]; then missing+=("$p"); fi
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
