#!/usr/bin/env bash
# Builds the libraries of the Windows build for the target: SQLite and PCRE2 (with its JIT)
# from Debian's own source packages, and GoogleTest from Debian's googletest package. The
# sources are fetched with apt-get source through a private APT configuration that adds the
# deb-src lines; the system's APT configuration is not touched.
#
# Usage: build-deps.sh PREFIX
# Installs into PREFIX (include/, lib/, lib/pkgconfig/). A PREFIX whose stamp matches this
# script and the source versions is kept as it is, so a second run costs nothing.
set -euo pipefail

prefix=${1:?usage: build-deps.sh PREFIX}
here=$(cd "$(dirname "$0")" && pwd)
toolchain=$here/../../cmake/mingw-w64-x86_64.cmake
host=x86_64-w64-mingw32
jobs=$(nproc)

mkdir -p "$prefix"
prefix=$(cd "$prefix" && pwd)
work=$prefix/.work
apt_dir=$work/apt

# The private APT configuration: the same mirrors as the system's binary lines, as deb-src.
private_apt() {
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
  local uris
  uris=$(cat /etc/apt/sources.list.d/*.sources /etc/apt/sources.list 2>/dev/null |
         awk '$1 == "URIs:" { for (i = 2; i <= NF; i++) print $i }
              $1 == "deb" { for (i = 2; i <= NF; i++) if ($i ~ /^[a-z]+:\/\//) { print $i; break } }' |
         sort -u || true)
  [ -n "$uris" ] || uris="http://deb.debian.org/debian http://deb.debian.org/debian-security"
  : >"$apt_dir/sources.list"
  local uri
  for uri in $uris; do
    case $uri in
      *debian-security*) suites="bookworm-security" ;;
      *debian*) suites="bookworm bookworm-updates" ;;
      *) continue ;;
    esac
    for s in $suites; do
      echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $uri $s main" \
        >>"$apt_dir/sources.list"
    done
  done
  cat >"$apt_dir/apt.conf" <<EOF
Dir::Etc::sourcelist "$apt_dir/sources.list";
Dir::Etc::sourceparts "$apt_dir/none";
Dir::State::lists "$apt_dir/lists";
Dir::Cache "$apt_dir/cache";
APT::Sandbox::User "root";
EOF
  export APT_CONFIG=$apt_dir/apt.conf
  apt-get update -qq
}

# Fetches and unpacks one source package into $work/src, newest first among the versions the
# mirror still serves, the version of the installed -dev package (the Linux build's) first.
fetch_source() {
  local package=$1 dev_package=$2
  local installed versions v
  installed=$(dpkg-query -W -f='${source:Version}' "$dev_package" 2>/dev/null || true)
  versions=$( (echo "$installed"; apt-cache showsrc "$package" | awk '/^Version:/ {print $2}' |
               sort -rV) | awk 'NF && !seen[$0]++')
  mkdir -p "$work/src"
  for v in $versions; do
    if (cd "$work/src" && apt-get source -qq "$package=$v" >/dev/null 2>&1); then
      echo "$package $v"
      return 0
    fi
  done
  echo "could not fetch the source package $package" >&2
  return 1
}

stamp_text() {
  echo "script $(sha256sum "$0" "$toolchain" | awk '{print $1}' | tr '\n' ' ')"
  echo "compiler $($host-g++-posix --version | head -1)"
  echo "googletest $(dpkg-query -W -f='${Version}' googletest)"
}

if [ -f "$prefix/stamp" ] && [ -f "$prefix/lib/libsqlite3.a" ] &&
   [ "$(head -3 "$prefix/stamp")" = "$(stamp_text)" ]; then
  exit 0
fi

rm -rf "$work" "$prefix/include" "$prefix/lib" "$prefix/stamp"
mkdir -p "$work" "$prefix/include" "$prefix/lib/pkgconfig"
private_apt
versions="$(fetch_source sqlite3 libsqlite3-dev)
$(fetch_source pcre2 libpcre2-dev)"

# SQLite: generate the amalgamation with the host's tools, compile it for the target.
sqlite_src=$(find "$work/src" -maxdepth 1 -type d -name 'sqlite3-*' | head -1)
mkdir -p "$work/sqlite-host"
(cd "$work/sqlite-host" && "$sqlite_src/configure" --disable-tcl >/dev/null &&
   make -s sqlite3.c >/dev/null 2>&1)
sqlite_flags=(-O2 -DSQLITE_THREADSAFE=1 -DSQLITE_DEFAULT_FOREIGN_KEYS=0 -DSQLITE_OMIT_LOAD_EXTENSION)
$host-gcc-posix "${sqlite_flags[@]}" -c "$work/sqlite-host/sqlite3.c" -o "$work/sqlite3.o"
$host-ar rcs "$prefix/lib/libsqlite3.a" "$work/sqlite3.o"
cp "$work/sqlite-host/sqlite3.h" "$work/sqlite-host/sqlite3ext.h" "$prefix/include/"
sqlite_version=$(awk -F'"' '/#define SQLITE_VERSION / {print $2}' "$prefix/include/sqlite3.h")
cat >"$prefix/lib/pkgconfig/sqlite3.pc" <<EOF
prefix=$prefix
Name: SQLite
Description: SQL database engine
Version: $sqlite_version
Libs: -L\${prefix}/lib -lsqlite3
Cflags: -I\${prefix}/include
EOF

# PCRE2: the 8-bit library with its JIT, static, so users define PCRE2_STATIC.
pcre2_src=$(find "$work/src" -maxdepth 1 -type d -name 'pcre2-*' | head -1)
cmake -S "$pcre2_src" -B "$work/pcre2-build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF \
  -DBUILD_STATIC_LIBS=ON -DPCRE2_SUPPORT_JIT=ON -DPCRE2_BUILD_PCRE2GREP=OFF \
  -DPCRE2_BUILD_TESTS=OFF -DPCRE2_STATIC_CFLAG=-DPCRE2_STATIC >/dev/null
cmake --build "$work/pcre2-build" -j "$jobs" >/dev/null
cmake --install "$work/pcre2-build" >/dev/null

# GoogleTest, from the sources Debian ships with its googletest package.
cmake -S /usr/src/googletest -B "$work/gtest-build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -Dgtest_disable_pthreads=OFF \
  >/dev/null
cmake --build "$work/gtest-build" -j "$jobs" >/dev/null
cmake --install "$work/gtest-build" >/dev/null

{ stamp_text; echo "$versions"; } >"$prefix/stamp"
rm -rf "$work"
echo "Windows libraries built into $prefix:"
tail -n +4 "$prefix/stamp"
