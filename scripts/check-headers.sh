#!/usr/bin/env bash
# Checks that every header of src/ and tests/support/ is self-contained: a source that includes
# it alone compiles, so that no header leans on what its includer happened to include first.
# The Windows headers (named "*-win32.h") are left out: the check runs with the Linux build.
# TOLLAVEN_JOBS compilers run at once (4 unless set).
#
# Usage: scripts/check-headers.sh COMPILER BUILD_DIR [SOURCE_DIR] [-- FLAG...]
#   COMPILER    the build's C++ compiler
#   BUILD_DIR   the build folder (for its generated headers)
#   SOURCE_DIR  the checkout (default: the one this script is in)
#   FLAG...     further flags for the compiler (include folders of the libraries)
# Prints each header that does not compile alone, with the compiler's messages, and exits 1 when
# there is one.
set -euo pipefail
compiler=$1
build=$2
shift 2
root=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -gt 0 ] && [ "$1" != -- ]; then
  root=$1
  shift
fi
[ $# -gt 0 ] && [ "$1" = -- ] && shift
flags=(-std=c++20 -fsyntax-only -Wall -Wextra -Werror -I"$root/src" -I"$root/tests"
       -I"$build/generated" "$@")
cd "$root"

# Compiles a source that includes the header alone; prints what the compiler said if it fails.
check() {
  local messages
  if ! messages=$(printf '#include "%s"\n' "$1" | "$compiler" "${flags[@]}" -x c++ - 2>&1); then
    printf '%s: does not compile alone\n%s\n' "$1" "$messages"
  fi
}
export -f check
export compiler
flags_text=$(printf '%q ' "${flags[@]}")
export flags_text

# The headers by the name they are included with, a few compiled at a time.
report=$(find src tests/support -type f -name '*.h' ! -name '*-win32.h' | LC_ALL=C sort |
  sed -e 's|^src/||' -e 's|^tests/||' |
  xargs -P "${TOLLAVEN_JOBS:-4}" -I{} bash -c 'eval "flags=($flags_text)"; check "$1"' _ {})

if [ -n "$report" ]; then
  printf '%s\n' "$report"
  echo "$(grep -c ': does not compile alone$' <<<"$report") header(s) not self-contained"
  exit 1
fi
echo "Every header compiles alone."
