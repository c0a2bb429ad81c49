#!/usr/bin/env bash
# Installs the Debian packages of the Windows stage, when any is missing: the mingw-w64 cross
# compilers of the posix thread model, Wine, Xvfb and ImageMagick for the window tests, socat
# for the serial port that the capture test maps to a pseudo-terminal, and
# what fetching and building the target's SQLite needs (dpkg-dev, tcl).
set -euo pipefail
# shellcheck source=scripts/install-missing.sh
source "$(dirname "${BASH_SOURCE[0]}")/../install-missing.sh"

packages=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
          mingw-w64-x86-64-dev wine wine64 xvfb xauth imagemagick dpkg-dev tcl make
          googletest sqlite3 cmake ninja-build pkg-config socat)
install_missing --no-install-recommends -- "${packages[@]}" >/dev/null
