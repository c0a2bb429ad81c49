#!/usr/bin/env bash
# Installs what is missing, builds, lays out an example installation in example-install/ (the
# executable, the example INI file, a data/ folder with the example capture files and the
# staging database made from the schema file), runs the service once in debug mode and prints
# the export lines that pass wrote.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j "$(nproc)" --target tollavensvc

target=example-install
mkdir -p "$target/data"
cp build/tollavensvc "$target/"
[ -f "$target/tollavensvc.ini" ] || cp examples/tollavensvc.ini "$target/"
[ -f "$target/tollaven.dat" ] || sqlite3 "$target/tollaven.dat" < schema/tollaven.sql
cp examples/data/*.med "$target/data/"

before=$(ls "$target/data")
echo "Running $target/tollavensvc --debug"
"$target/tollavensvc" --debug
for f in $(ls "$target/data"); do
  case "$f" in *.dat) ;; *) continue ;; esac
  if ! grep -qxF "$f" <<<"$before"; then
    echo "== $target/data/$f"
    tr -d '\r' < "$target/data/$f"
  fi
done
echo "Done: see $target/ (data/, tollaven.dat)."
