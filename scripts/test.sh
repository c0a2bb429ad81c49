#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: a plain build, then one under
# AddressSanitizer and UndefinedBehaviorSanitizer, then the Windows stage (scripts/windows/).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

jobs=${TOLLAVEN_JOBS:-$(nproc)}
run() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs"
  # CTest shows no output of a skipped test: its reason, then.
  grep -h '^SKIPPED: ' "$dir/Testing/Temporary/LastTest.log" 2>/dev/null | sed "s|^|$dir: |" || true
}
run build -DTOLLAVEN_BUILD_TESTS=ON
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  run build-asan -DTOLLAVEN_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
echo "Linux tests passed, plain and under the sanitizers."

# The Windows stage: the same source cross-built as tollavensvc.exe and tested under Wine. It
# installs its own toolchain; TOLLAVEN_SKIP_WINDOWS=1 leaves it out of a quick local run.
if [ "${TOLLAVEN_SKIP_WINDOWS:-}" = 1 ]; then
  echo "Windows stage skipped (TOLLAVEN_SKIP_WINDOWS=1)."
  exit 0
fi
echo "=== Windows stage: cross build and tests under Wine ==="
if ! scripts/windows/test.sh build/tollavensvc; then
  echo "=== Windows stage FAILED (the Linux stages passed) ==="
  exit 1
fi
echo "All tests passed: Linux plain and under the sanitizers, and Windows under Wine."
