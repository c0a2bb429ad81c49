#!/usr/bin/env bash
# Checks that every case of a parameterised test prints as what it is: no test name or
# parameter of the test program shows as GoogleTest's dump of the bytes of an object, which it
# prints for a type that has neither a PrintTo nor an operator<<.
#
# Usage: scripts/check-test-names.sh TEST_PROGRAM
# Prints each test whose parameter prints as bytes and exits 1 when there is one; a PrintTo
# beside the case's type (tests/support/case_printing.h has helpers) mends it.
set -euo pipefail
list=$("$1" --gtest_list_tests)
dumps=$(awk '/^[^ ]/ { suite = $1 } /byte object/ { sub(/^ +/, ""); print suite $0 }' <<<"$list")
if [ -n "$dumps" ]; then
  printf '%s\n' "$dumps"
  echo "$(wc -l <<<"$dumps") test(s) whose parameter prints as bytes"
  exit 1
fi
echo "Every parameter prints as what it is."
