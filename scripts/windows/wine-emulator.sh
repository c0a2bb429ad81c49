#!/usr/bin/env bash
# Runs a Windows test program under Wine for CTest (CMAKE_CROSSCOMPILING_EMULATOR), in the
# prefix and session that scripts/windows/test.sh set up, with a time limit.
exec timeout "${TOLLAVEN_WINE_TIMEOUT:-600}" env WINEDEBUG="${WINEDEBUG:--all}" wine "$@"
