#!/usr/bin/env bash
# Checks that the names of the files the capture program and the service hand each other, and of
# the files a pass writes and sets aside, are spelled in src/staging/ only (staging/file_names.h
# holds their grammar): no string literal of another source of src/ holds a protocol suffix
# (".med", ".part", ".staging", ".tmp", ".dat", ".rej", ".refed", ".refeed"), the re-fed
# capture file's "_refeed_", the counter "_%03d" of a capture file's name, the name pattern
# "#*_?*" or the capture's names file "tollavencap.names". A suffix counts where no letter or
# digit follows it (".partial" is none); the staging database's default name "tollaven.dat" is
# a name of its own, not a suffix. Comments are not read.
#
# Not checked: platform/, which lies below staging and whose own temporary names (a replaced
# file's "<path>.tmp") belong to the file system, not to the protocol; and the tests
# (*_test.cc, *_test_support.h, *_contract.h, tests/), which spell the names on purpose, so
# that a name changed on both sides at once is still caught.
#
# Usage: scripts/check-protocol-names.sh [SOURCE_DIR]   (default: the checkout this script is in)
# Prints each literal that spells a protocol name and exits 1 when there is one.
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root/src"

find . -type f \( -name '*.cc' -o -name '*.h' \) | sed 's|^\./||' | LC_ALL=C sort |
  grep -Ev '^(staging|platform)/|_test\.cc$|_test_support\.h$|_contract\.h$' |
  perl -e '
    my $suffix = qr/\.(?:med|part|staging|tmp|dat|rej|refed|refeed)(?![A-Za-z0-9])/;
    my $other = qr/_refeed_|_%03d|#\*_|tollavencap\.names/;
    my $found = 0;
    while (my $file = <STDIN>) {
      chomp $file;
      open(my $in, "<", $file) or die "$file: $!";
      my $text = do { local $/; <$in> };
      close $in;
      my $line = 1;
      # Walks the text token by token: comments are skipped, string literals are read.
      while ($text =~ m{\G(?:(//[^\n]*)|(/\*.*?\*/)|("(?:[^"\\\n]|\\.)*")|(\x27(?:[^\x27\\\n]|\\.)*\x27)|(\n)|([^/"\x27\n]+|.))}gcs) {
        if (defined $5) { ++$line; next; }
        if (defined $2) { $line += ($2 =~ tr/\n//); next; }
        next unless defined $3;
        my $literal = $3;
        (my $read = $literal) =~ s/\btollaven\.dat\b//g;
        if ($read =~ $suffix || $read =~ $other) {
          print "$file:$line: spells a protocol name outside staging/: $literal\n";
          ++$found;
        }
      }
    }
    if ($found) {
      print "$found literal(s) spell a name of the file protocol outside src/staging/\n";
      exit 1;
    }
    print "Every protocol name is spelled in src/staging/ only.\n";
  '
