#!/usr/bin/env bash
# Checks the #include lines of the sources in src/ against the layering, lowest first:
#
#   base <- platform interfaces <- util <- cdr, staging <- export <- ingest <- pass <- service,
#   capture
#
# A file may include headers of its own layer and of the layers below it; folders of one layer
# do not include each other. In platform/ a file whose name carries an implementation's suffix
# (file_system-posix.cc, database-sqlite.h, clock-fake.h) is an implementation: it sees base,
# the platform's interfaces (the names without a suffix) and the headers of its own suffix only,
# and a helper that the implementations of one interface share where the list below names it.
# The composition of the platform (platform/env-*.cc, and the process entries service/main*.cc
# and capture/main*.cc) may include every implementation. Tests and their support (*_test.cc,
# *_test_support.h, *_contract.h) follow the layers too and may include every implementation of
# the platform and the tests' support (tests/support/, included as "support/..."). An include
# without a folder is a generated header.
#
# Usage: scripts/check-layering.sh [SOURCE_DIR]   (default: the checkout this script is in)
# Prints each arrow against the layering and exits 1 when there is one.
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root/src"

layer() {
  case $1 in
    base) echo 0 ;;
    platform) echo 1 ;;
    util) echo 2 ;;
    cdr | staging) echo 3 ;;
    export) echo 4 ;;
    ingest) echo 5 ;;
    pass) echo 6 ;;
    service | capture) echo 7 ;;
    *) echo -1 ;;
  esac
}

# The implementation suffix of a platform file's name ("posix" for file_system-posix.cc), or
# nothing for an interface.
suffix() {
  local name=${1##*/}
  name=${name%%.*}
  case $name in
    *-*) echo "${name##*-}" ;;
    *) echo "" ;;
  esac
}

# Arrows known to go against it, one "file include" a line, until the code is mended: none
# at present.
known=""

# Helpers that implementations of one interface share: "header file..." a line, the header
# and the implementations (named without their extension) that alone may include it.
shared="platform/event_loop-timers.h event_loop-posix event_loop-win32
platform/file_system-text_stream.h file_system-posix file_system-win32
platform/network-sockets.h network-posix network-win32"
shared_with() {  # shared_with HEADER FILE: whether the file may include the helper
  local name=${2##*/} header files
  name=${name%%.*}
  while read -r header files; do
    if [ "$header" = "$1" ] && [[ " $files " == *" $name "* ]]; then return 0; fi
  done <<<"$shared"
  return 1
}

failures=0
against() {
  if grep -qxF "$1 $2" <<<"$known"; then return; fi
  echo "$1: includes \"$2\" against the layering ($3)"
  failures=$((failures + 1))
}

while IFS= read -r file; do
  test=0
  case $file in
    *_test.cc | *_test_support.h | *_contract.h) test=1 ;;
  esac
  from=${file%%/*}
  from_layer=$(layer "$from")
  if [ "$from_layer" -lt 0 ]; then
    echo "$file: in a folder that has no place in the layering"
    failures=$((failures + 1))
    continue
  fi
  composition=0
  case $file in
    platform/env-*.cc | service/main*.cc | capture/main*.cc) composition=1 ;;
  esac
  [ "$test" -eq 1 ] && composition=1
  while IFS= read -r included; do
    case $included in
      support/*) [ "$test" -eq 1 ] && continue ;;
      */*) ;;
      *) continue ;;  # generated
    esac
    to=${included%%/*}
    to_layer=$(layer "$to")
    if [ "$to_layer" -lt 0 ]; then
      against "$file" "$included" "not a folder of the sources"
      continue
    fi
    if [ "$from" = platform ] && [ "$to_layer" -gt 0 ] && [ "$to" != platform ]; then
      against "$file" "$included" "the platform sees base and its own interfaces only"
      continue
    fi
    if [ "$to_layer" -gt "$from_layer" ]; then
      against "$file" "$included" "$to is above $from"
      continue
    fi
    if [ "$to_layer" -eq "$from_layer" ] && [ "$to" != "$from" ]; then
      against "$file" "$included" "$from and $to stand beside each other"
      continue
    fi
    if [ "$to" = platform ] && [ "$composition" -eq 0 ]; then
      want=$(suffix "$included")
      if [ -n "$want" ]; then
        if [ "$from" != platform ]; then
          against "$file" "$included" "only the composition of the platform sees an implementation"
        elif [ "$(suffix "$file")" != "$want" ] && ! shared_with "$included" "$file"; then
          against "$file" "$included" "an implementation sees only its own kind"
        fi
      fi
    fi
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
done < <(find . -type f \( -name '*.cc' -o -name '*.h' \) | sed 's|^\./||' | LC_ALL=C sort)

if [ "$failures" -gt 0 ]; then
  echo "$failures include(s) against the layering"
  exit 1
fi
echo "Every include follows the layering."
