#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when any is missing.
set -euo pipefail
# shellcheck source=scripts/install-missing.sh
source "$(dirname "${BASH_SOURCE[0]}")/install-missing.sh"

# The build: compilers, CMake, the libraries and GoogleTest.
packages=(build-essential cmake ninja-build pkg-config libsqlite3-dev sqlite3 libpcre2-dev
          libsystemd-dev googletest libgtest-dev libgmock-dev)
# The layout check of the sources (clang-format-14, the version .clang-format is checked with).
packages+=(clang-format-14)
# The Debian package and its test: the library dependencies (dpkg-dev) and the file types
# (file) that CPack reads, the manual page (groff-base), lintian, the unit's checks
# (systemd-analyze), the data folder's ACL (acl), the user tools (adduser) and its booted test
# (debootstrap, systemd-nspawn).
packages+=(dpkg-dev file groff-base lintian systemd acl adduser debootstrap systemd-container)
install_missing -- "${packages[@]}"

# promtool, the checker of the metrics file's format, from Debian's prometheus package. Only the
# one program is unpacked into the cache: installing the package would also start its server.
promtool_dir="${XDG_CACHE_HOME:-$HOME/.cache}/tollaven-promtool"
if [ ! -x "$promtool_dir/usr/bin/promtool" ]; then
  mkdir -p "$promtool_dir"
  (
    cd "$promtool_dir"
    rm -f prometheus_*.deb
    if ! apt-get download prometheus >/dev/null 2>&1; then
      sudo=""
      [ "$(id -u)" -eq 0 ] || sudo="sudo"
      $sudo apt-get update -qq
      apt-get download prometheus >/dev/null
    fi
    dpkg-deb --fsys-tarfile prometheus_*.deb | tar -x ./usr/bin/promtool
    rm -f prometheus_*.deb
  )
fi
