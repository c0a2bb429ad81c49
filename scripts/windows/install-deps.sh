#!/usr/bin/env bash
# Installs the Debian packages of the Windows stage, when any is missing: the mingw-w64 cross
# compilers of the posix thread model, Wine, Xvfb and ImageMagick for the window tests, socat
# for the serial port that the capture test maps to a pseudo-terminal, and
# what fetching and building the target's SQLite needs (dpkg-dev, tcl).
set -euo pipefail

packages=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
          mingw-w64-x86-64-dev wine wine64 xvfb xauth imagemagick dpkg-dev tcl make
          googletest sqlite3 cmake ninja-build pkg-config socat)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends \
    "${missing[@]}" >/dev/null
fi
