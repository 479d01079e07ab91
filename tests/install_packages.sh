#!/usr/bin/env bash
# Installs the Debian packages that the whole test suite uses, when any of
# them is missing: as root directly, otherwise through sudo. With nothing
# missing it does nothing, so tests/run_all.sh can always call it.
set -euo pipefail
packages=(
  cmake g++ make libpng-dev libgtest-dev  # build (libpng: PNG files) and unit tests
  python3 python3-pil                # BMP files read back with Pillow, the command-line table
  jlha-utils                         # -lh5- streams made by another encoder
  clang libclang-rt-14-dev           # fuzz targets
  valgrind                           # the damaged-input table under memcheck
  netpbm                             # BMP files of OS/2 headers by ppmtobmp (with ImageMagick's, below)
  g++-mingw-w64-x86-64 wine wine64 fonts-wine locales xvfb xdotool procps imagemagick  # the Windows build (procps: pgrep)
  graphicsmagick ffmpeg gimp         # BMP files saved by other editors for timpack (and imagemagick, netpbm)
  genisoimage xorriso libcdio-utils  # disc images: made, and read back by libcdio's tools
  dpkg-dev debootstrap man-db unzip  # the packages: dpkg-shlibdeps, a clean system, the man pages, the zip
)
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0
if ! command -v apt-get >/dev/null; then
  echo "install_packages: not a Debian system; please install: ${missing[*]}"
  exit 0
fi
as_root=()
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null; then as_root=(sudo); else
    echo "install_packages: not root and no sudo; please install: ${missing[*]}"
    exit 0
  fi
fi
echo "== installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -q
"${as_root[@]}" apt-get install -y -q "${missing[@]}"
