#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when any is missing.
set -euo pipefail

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
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
fi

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
