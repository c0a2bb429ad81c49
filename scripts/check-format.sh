#!/usr/bin/env bash
# Checks that every C++ source of the checkout is laid out as .clang-format says. The layout is
# that of Debian 12's clang-format (version 14), the one scripts/install-deps.sh installs; another
# version may lay a few lines out otherwise, so the check takes only that one.
#
# Usage: scripts/check-format.sh [SOURCE_DIR]   (default: the checkout this script is in)
# Prints each file that differs and exits 1 when there is one; "clang-format-14 -i FILE" mends it.
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root"
tool=$(command -v clang-format-14 || true)
if [ -z "$tool" ]; then
  echo "SKIPPED: clang-format-14 is not installed (scripts/install-deps.sh installs it)"
  exit 77
fi
status=0
while IFS= read -r -d '' file; do
  if ! "$tool" --style=file --dry-run -Werror "$file" >/dev/null 2>&1; then
    echo "not laid out as .clang-format says: $file"
    status=1
  fi
done < <(find src tests bench fuzz \( -name '*.cc' -o -name '*.h' \) -type f -print0 | sort -z)
exit $status
