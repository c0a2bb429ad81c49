#!/usr/bin/env bash
# Installs what is missing, builds, lays out an example installation in example-install/ (the
# executable, the example INI file, a data/ folder and the staging database made from the
# schema file) and runs the service once in debug mode.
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
if [ -d examples/data ]; then cp -n examples/data/* "$target/data/" 2>/dev/null || true; fi

echo "Running $target/tollavensvc --debug"
"$target/tollavensvc" --debug
echo "Done: see $target/ (data/, tollaven.dat)."
