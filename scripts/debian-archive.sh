#!/usr/bin/env bash
# Prints the address of the Debian archive that this machine's APT sources name for a suite
# (default bookworm): the first source of that suite, from the one-line lists and the deb822
# .sources files alike. Prints nothing, and exits with 1, when no source names the suite.
#
# Usage: scripts/debian-archive.sh [SUITE]
set -euo pipefail
suite=${1:-bookworm}
{
  {
    cat /etc/apt/sources.list 2>/dev/null || true
    for f in /etc/apt/sources.list.d/*.list; do if [ -f "$f" ]; then cat "$f"; fi; done
  } | awk -v suite="$suite" '$1 == "deb" {
        for (i = 2; i <= NF; i++) if ($i ~ /^[a-z]+:\/\//) { if ($(i + 1) == suite) print $i; break }
      }'
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    # One stanza per paragraph: its URIs when its Types has deb and its Suites the suite.
    awk -v suite="$suite" '
      function flush() { if (deb && has && on) for (i = 1; i <= n; i++) print uri[i]; deb = has = n = 0; on = 1 }
      BEGIN { on = 1 }
      /^[ \t]*$/ { flush(); next }
      /^#/ { next }
      $1 == "Types:" { for (i = 2; i <= NF; i++) if ($i == "deb") deb = 1 }
      $1 == "Suites:" { for (i = 2; i <= NF; i++) if ($i == suite) has = 1 }
      $1 == "URIs:" { for (i = 2; i <= NF; i++) uri[++n] = $i }
      tolower($1) == "enabled:" && tolower($2) == "no" { on = 0 }
      END { flush() }' "$f"
  done
} | awk 'NR == 1 { print; found = 1 } END { exit !found }'
