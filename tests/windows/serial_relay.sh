#!/usr/bin/env bash
# Gives a Windows program under Wine a serial port whose other end a test drives: Wine's COM port
# NAME (its link in the prefix's dosdevices folder) is linked to a pseudo-terminal that socat
# makes, and socat joins the pseudo-terminal's master to a TCP port on 127.0.0.1. What a test
# sends to that port is what a PBX prints on the line; closing its connection ends socat and so
# the pseudo-terminal (the cable pulled). A new pseudo-terminal follows a second later, under
# the same link. The program runs with TOLLAVEN_TEST_SERIAL_PORT (COMn) and
# TOLLAVEN_TEST_SERIAL_FEED (the TCP port) in its environment.
#
# Usage: serial_relay.sh NAME COMMAND...   (NAME as "com7"; WINEPREFIX set)
set -uo pipefail
name=$1; shift
link=$WINEPREFIX/dosdevices/$name
port=$((20000 + $$ % 20000))
command -v socat >/dev/null || { echo "socat is missing (scripts/windows/install-deps.sh)"; exit 1; }

relay() {
  local socat_pid=""
  trap 'kill $socat_pid 2>/dev/null; exit 0' TERM
  while :; do
    rm -f "$link"
    socat "PTY,link=$link,raw,echo=0" "TCP-LISTEN:$port,bind=127.0.0.1,reuseaddr" &
    socat_pid=$!
    wait "$socat_pid"
    sleep 1
  done
}
relay &
relay_pid=$!
cleanup() {
  kill "$relay_pid" 2>/dev/null
  wait "$relay_pid" 2>/dev/null
  rm -f "$link"
}
trap cleanup EXIT

TOLLAVEN_TEST_SERIAL_PORT=${name^^} TOLLAVEN_TEST_SERIAL_FEED=$port "$@"
