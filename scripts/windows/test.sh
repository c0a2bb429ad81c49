#!/usr/bin/env bash
# The Windows stage of the test command: installs what is missing, builds SQLite, PCRE2 and
# GoogleTest for the target (cached), cross-builds tollavensvc.exe, tollavencap.exe and the unit
# tests, runs the unit tests under Wine and then the end-to-end Wine tests (tests/windows/run.sh
# beside the Linux build's executable, tests/windows/capture_run.sh for the capture program).
#
# Usage: scripts/windows/test.sh [LINUX_EXECUTABLE]   (default build/tollavensvc)
# The cache (the target's libraries and a booted Wine prefix) lives in TOLLAVEN_WINDOWS_CACHE,
# by default ~/.cache/tollaven-windows, so that later runs and fresh clones reuse it.
set -euo pipefail
# Wine maps file names to the host's through the locale: names outside ASCII need a UTF-8 one,
# whatever the caller's is.
export LC_ALL=C.UTF-8
cd "$(dirname "$0")/../.."
linux_svc=${1:-build/tollavensvc}
cache=${TOLLAVEN_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tollaven-windows}
jobs=${TOLLAVEN_JOBS:-$(nproc)}
started=$(date +%s)
stamp() { echo "[windows $(( $(date +%s) - started ))s] $*"; }

scripts/windows/install-deps.sh
stamp "packages present"
scripts/windows/build-deps.sh "$cache/deps"
stamp "target libraries ready"
# Release, as the executable a user gets.
cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=Release \
  -DTOLLAVEN_WIN_DEPS="$cache/deps" \
  -DCMAKE_CROSSCOMPILING_EMULATOR="$PWD/scripts/windows/wine-emulator.sh" >/dev/null
cmake --build build-windows -j "$jobs"
stamp "cross build done"

if [ ! -x "$linux_svc" ]; then
  cmake -S . -B build -G Ninja >/dev/null
  cmake --build build -j "$jobs" --target tollavensvc
fi

# The unit tests, in a prefix and wineserver of their own.
tmp=$(mktemp -d /tmp/tollaven-wine-units-XXXXXX)
export WINEPREFIX=$tmp/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
  WINEPREFIX=$tmp/prefix wineserver -k >/dev/null 2>&1 || true
  rm -rf "$tmp"
}
trap cleanup EXIT
scripts/windows/wine-prefix.sh "$WINEPREFIX" "$cache/prefix.tar.gz"
# The server's own output aside: it lists all its objects each time the pseudo-terminal of the
# serial test hangs up (a SIGHUP, as the terminal is its controlling one).
wineserver -p 2>"$tmp/wineserver.err"
# The system processes of the session inherit the standard handles of its first process: a
# process of its own, so that they do not hold CTest's pipes open.
timeout 60 wine cmd /c exit </dev/null >/dev/null 2>&1
ctest --test-dir build-windows --output-on-failure -j "$jobs"
wineserver -k
stamp "unit tests under Wine passed"

tests/windows/run.sh build-windows "$linux_svc" build-windows/artifacts "$cache/prefix.tar.gz"
stamp "Wine tests passed (screenshot: build-windows/artifacts/interactive-window.png)"

tests/windows/capture_run.sh build-windows "$cache/prefix.tar.gz"
stamp "Wine tests of the capture program passed"
