#!/usr/bin/env bash
# Checks the manual pages' sources: no line beyond 80 columns, and groff renders each without a
# warning. It runs with the tests (the ctest entry `manual`), so a page is checked on every
# build, not only when the package is made.
#
# Usage: scripts/check-manual.sh [SOURCE_DIR]   (default: the checkout this script is in)
# Prints each fault and exits 1 when there is one.
set -euo pipefail
export LC_ALL=C
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
status=0
for page in "$root"/docs/*.8; do
  long=$(awk 'length > 80 { print FNR ": " $0 }' "$page")
  if [ -n "$long" ]; then
    echo "$(basename "$page"): source lines beyond 80 columns:"
    echo "$long"
    status=1
  fi
  if command -v groff >/dev/null; then
    warnings=$(LC_ALL=C.UTF-8 groff -man -Tutf8 -ww -z "$page" 2>&1)
    if [ -n "$warnings" ]; then
      echo "$(basename "$page"): groff warns:"
      echo "$warnings"
      status=1
    fi
  fi
done
exit $status
