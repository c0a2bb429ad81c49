#!/usr/bin/env bash
# Lays out a booted Wine prefix in PREFIX (a folder that must not exist yet), from the tarball
# CACHE when it is there; otherwise boots one (most of a minute) and saves it as CACHE.
# Usage: wine-prefix.sh PREFIX CACHE
set -euo pipefail
prefix=${1:?usage: wine-prefix.sh PREFIX CACHE}
cache=${2:?usage: wine-prefix.sh PREFIX CACHE}
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$prefix"
if [ -f "$cache" ]; then
  tar -xzf "$cache" -C "$prefix"
  exit 0
fi
timeout 300 wineboot -i >/dev/null 2>&1
# A virtual desktop: Wine draws the window frames itself where there is no window manager.
timeout 60 wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >/dev/null 2>&1
timeout 60 wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 800x600 /f \
  >/dev/null 2>&1
timeout 120 wineserver -w
mkdir -p "$(dirname "$cache")"
tar -czf "$cache.partial" -C "$prefix" . && mv "$cache.partial" "$cache"
