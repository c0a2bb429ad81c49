#!/usr/bin/env bash
# The Windows capture program under Wine, end to end: tollavencap.exe reads a serial source
# (Wine's COM1, linked to a pseudo-terminal whose master socat feeds) and a TCP listener, in
# bursts and pauses; the files it publishes in the data folder must hold the bytes sent, in
# order, under names <site>_<stamp>.med, each file starting at a line that opens a record and
# ending at a line end. A peer outside AllowFrom (127.0.0.2) is refused and reported. A second
# run pulls COM1's cable in the middle of a record and plugs it back: the cut ends its file, and
# the next file starts at the next connection's first record. Then
# "--status", and the service VantresoTollavenCapture installed, started and stopped through the
# service control manager, with its entries in the JSON copy of the event log.
#
# Usage: capture_run.sh WINDOWS_BUILD PREFIX_CACHE
#   WINDOWS_BUILD  the cross build folder (tollavencap.exe)
#   PREFIX_CACHE   a tarball of a booted Wine prefix (scripts/windows/wine-prefix.sh makes it)
# Everything runs in a temporary WINEPREFIX with a wineserver of its own.
set -uo pipefail

win_build=$(cd "$1" && pwd)
prefix_cache=$2
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=tests/windows/wine_session.sh
source "$source_dir/tests/windows/wine_session.sh"

wine_session_start tollaven-wine-capture-XXXXXX "$prefix_cache"

# The session: the JSON copy of the event log in the system environment, and a wineserver whose
# own output goes aside (it lists its objects whenever a pseudo-terminal it holds hangs up).
wine_event_log_copy
wineserver -p 2>"$tmp/wineserver.err"
w cmd /c exit >/dev/null 2>&1

# has_event SINCE TYPE ID TEXT_START: an entry of that type and id whose text starts so.
has_event() {
  json_since "$1" | grep -Fq -- "{\"type\": $2, \"id\": $3, \"text\": \"$4"
}
wait_event() {  # wait_event SINCE TYPE ID TEXT_START SECONDS
  local i
  for ((i = 0; i < $5 * 10; i++)); do
    has_event "$1" "$2" "$3" "$4" && return 0
    sleep 0.1
  done
  return 1
}
free_port() {  # a TCP port on 127.0.0.1 that nothing listens on now
  local p
  for p in $(shuf -i 20000-60000 -n 50); do
    (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null || { echo "$p"; return; }
  done
}

# The PBX on the serial line: socat makes the pseudo-terminal behind COM1 and writes what
# arrives on its TCP port into the master.
serial_feed=$(free_port)
rm -f "$WINEPREFIX/dosdevices/com1"
socat "PTY,link=$WINEPREFIX/dosdevices/com1,raw,echo=0" \
  "TCP-LISTEN:$serial_feed,bind=127.0.0.1,reuseaddr" 2>"$tmp/socat.err" &
pids+=($!)
for _ in $(seq 1 50); do [ -e "$WINEPREFIX/dosdevices/com1" ] && break; sleep 0.1; done

listen_port=$(free_port)
inst=$tmp/inst
mkdir -p "$inst"
cp "$win_build/tollavencap.exe" "$inst/"
cat >"$inst/tollavensvc.ini" <<EOF
[TollavenCapture]
QuietSeconds=1
PublishSeconds=2

[Source line]
Site=7
Serial=com1
Speed=9600
Format=8N1
FlowControl=none

[Source lan]
Site=9
Listen=127.0.0.1:$listen_port
AllowFrom=127.0.0.1
EOF

# What each PBX prints: numbered records, each with continuation lines ("&" or a blank first),
# which must stay in the file of their record.
records() {  # records PREFIX COUNT
  local i
  for ((i = 1; i <= $2; i++)); do
    printf 'N %s%04d 00 DN2011  T000123 14/02 09:05 00:01:30 0123456789\r\n' "$1" "$i"
    printf '& %s%04d 0123456789\r\n' "$1" "$i"
    ((i % 3 == 0)) && printf '  %s%04d more\r\n' "$1" "$i"
  done
}
records S 400 >"$tmp/serial.sent"
records T 600 >"$tmp/tcp.sent"
# send FILE FD: the file's bytes to the open connection FD in bursts of random sizes (records
# cut anywhere) with pauses, the longest of them past QuietSeconds (at the end of a record, where
# quiet publishes; inside a line it would cut the record), the run of them past PublishSeconds.
send() {
  local file=$1 fd=$2 at=0 n total
  total=$(stat -c %s "$file")
  while [ "$at" -lt "$total" ]; do
    n=$(shuf -i 1-700 -n 1)
    tail -c +"$((at + 1))" "$file" | head -c "$n" >&"$fd"
    at=$((at + n))
    case $(shuf -i 0-40 -n 1) in
      # Past QuietSeconds only after a record, before a line that opens the next: a PBX does
      # not pause inside a record, and quiet there would publish the record cut.
      0) if [ "$(tail -c +"$at" "$file" | head -c 1 | od -An -tx1)" = " 0a" ] &&
           tail -c +"$((at + 1))" "$file" | head -c 1 | grep -q '[^ &]'; then
           sleep 1.6
         else
           sleep 0.6
         fi ;;
      1 | 2 | 3) sleep 0.3 ;;
      *) sleep 0.02 ;;
    esac
  done
}

# The files published for a site, in the order of their names, as one stream; and the check
# of each file's name and edges.
published() { cat $(ls "$inst/data/$1"_*.med 2>/dev/null | sort) 2>/dev/null; }
files_well_formed() {  # files_well_formed SITE: names, a record at each start, a line end at each end
  local f n=0 name
  for f in $(ls "$inst/data/$1"_*.med 2>/dev/null | sort); do
    name=$(basename "$f")
    [[ $name =~ ^$1_[0-9]{14}(_[0-9]{3})?\.med$ ]] || { echo "  bad name $name"; return 1; }
    head -c 1 "$f" | grep -q '[^ &]' || { echo "  $name starts inside a record"; return 1; }
    [ "$(tail -c 1 "$f" | od -An -c | tr -d ' ')" = '\n' ] || { echo "  $name ends inside a line"; return 1; }
    n=$((n + 1))
  done
  echo "  $n files of site $1"
  [ "$n" -gt 0 ]
}

# 0. The options that only print.
check "--version" test "$(cd "$inst" && w tollavencap.exe --version 2>/dev/null | tr -d '\r')" = \
  "tollavencap $(sed -n 's/^project(tollaven VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")"
check "--help names the service" \
  bash -c "cd '$inst' && timeout $wine_timeout wine tollavencap.exe --help 2>/dev/null | grep -q 'register the service VantresoTollavenCapture'"
check "the executable's manifest is resource 1 of type RT_MANIFEST" \
  manifest_is_resource_1 "$win_build/tollavencap.exe"
check "the manifest is long-path aware" manifest_is_long_path_aware "$win_build/tollavencap.exe"
(cd "$inst" && w tollavencap.exe --now >/dev/null 2>"$tmp/invalid.err")
status=$?
check "an invalid argument exits with 64" test "$status" -eq 64
check "an invalid argument is reported" grep -q "Invalid command-line argument" "$tmp/invalid.err"

# 1. Interactive: both sources, the refused peer, then the stop by Ctrl-C.
since=$(json_lines)
(cd "$inst" && exec timeout 300 wine tollavencap.exe --interactive >"$tmp/interactive.out" \
  2>"$tmp/interactive.err") &
cap=$!
pids+=($cap)
check "the start-up entry names both sources" \
  wait_event "$since" 0 120 "Capture started with the following settings:" 30
check "the serial source is connected" \
  wait_event "$since" 0 121 "Source line (site 7) connected: COM1" 10
started=$(date +%s)
# The serial line stays up to the end: its pseudo-terminal goes when this connection closes.
exec 4<>"/dev/tcp/127.0.0.1/$serial_feed"
exec 5<>"/dev/tcp/127.0.0.1/$listen_port"
send "$tmp/serial.sent" 4 &
serial_sender=$!
send "$tmp/tcp.sent" 5 &
tcp_sender=$!
# A peer that AllowFrom does not name, while the PBX is connected.
sleep 1
printf 'N REFUSED 00 DN2011  T000999 14/02 09:05 00:01:30 0123456789\r\n' |
  timeout 5 socat - "TCP:127.0.0.1:$listen_port,bind=127.0.0.2" 2>/dev/null
wait "$serial_sender"
wait "$tcp_sender"
exec 5>&-
sent_for=$(($(date +%s) - started))
# Published once each source was quiet for a second at a line end.
for _ in $(seq 1 100); do
  cmp -s <(published 7) "$tmp/serial.sent" && cmp -s <(published 9) "$tmp/tcp.sent" && break
  sleep 0.1
done
echo "  sent $(stat -c %s "$tmp/serial.sent") bytes over COM1 and $(stat -c %s "$tmp/tcp.sent") over TCP in $sent_for s"
check "the serial source's files hold the bytes sent, in order" \
  cmp "$tmp/serial.sent" <(published 7)
check "the serial source's files are named and cut at records" files_well_formed 7
check "the TCP source's files hold the bytes sent, in order" cmp "$tmp/tcp.sent" <(published 9)
check "the TCP source's files are named and cut at records" files_well_formed 9
check "a busy source was cut into more than one file" \
  test "$(ls "$inst/data"/9_*.med | wc -l)" -gt 1
check "the peer outside AllowFrom is refused and reported" \
  has_event "$since" 2 124 "Source lan (site 9) refused a connection from 127.0.0.2:"
check "no byte of the refused peer is in a file" \
  bash -c "! grep -q REFUSED '$inst'/data/*.med"
check "no .part file is left once the sources are quiet" \
  test "$(ls "$inst/data"/*.part 2>/dev/null | wc -l)" -eq 0

# The status file follows within a second of a change.
for _ in $(seq 1 30); do
  (cd "$inst" && w tollavencap.exe --status >"$tmp/status.out" 2>/dev/null)
  status=$?
  tr -d '\r' <"$tmp/status.out" >"$tmp/status.txt"
  grep -q "^  bytes received: $(stat -c %s "$tmp/tcp.sent"), " "$tmp/status.txt" && break
  sleep 0.2
done
check "--status exits with 0" test "$status" -eq 0
check "--status shows the serial source connected" \
  grep -q "^  state: connected (COM1)$" "$tmp/status.txt"
check "--status counts the bytes received over TCP" \
  grep -q "^  bytes received: $(stat -c %s "$tmp/tcp.sent"), " "$tmp/status.txt"
(cd "$inst" && w tollavencap.exe --interactive >/dev/null 2>"$tmp/second.err")
check "a second instance does not start" grep -q "Capture already running." "$tmp/second.err"

kill -INT "$cap" 2>/dev/null
for _ in $(seq 1 100); do kill -0 "$cap" 2>/dev/null || break; sleep 0.1; done
check "Ctrl-C stops the program and it says so" has_event "$since" 0 125 "Capture stopped."
wait "$cap" 2>/dev/null

# 1b. The cable pulled in the middle of a record and plugged back, the PBX printing the cut record
# again when it is back; with QuietSeconds long, only the loss can end a file here. The bytes
# received up to the pull end their file, published at once; the next file starts at the record
# printed again, and no line holds bytes of both connections.
cp "$inst/tollavensvc.ini" "$tmp/tollavensvc.ini"
sed -i 's/^QuietSeconds=1$/QuietSeconds=60/' "$inst/tollavensvc.ini"
plug_in() {  # a new pseudo-terminal behind COM1 (socat removes its link when it ends)
  for _ in $(seq 1 50); do [ -e "$WINEPREFIX/dosdevices/com1" ] || break; sleep 0.1; done
  rm -f "$WINEPREFIX/dosdevices/com1"
  socat "PTY,link=$WINEPREFIX/dosdevices/com1,raw,echo=0" \
    "TCP-LISTEN:$serial_feed,bind=127.0.0.1,reuseaddr" 2>>"$tmp/socat.err" &
  pids+=($!)
  for _ in $(seq 1 50); do [ -e "$WINEPREFIX/dosdevices/com1" ] && break; sleep 0.1; done
  exec 4<>"/dev/tcp/127.0.0.1/$serial_feed"
}
# wait_entry SINCE ID TEXT_START: an entry of any type (a hang-up reads as the end of the line
# or as a broken one).
wait_entry() {
  local _
  for _ in $(seq 1 100); do
    json_since "$1" | grep -Fq -- "\"id\": $2, \"text\": \"$3" && return 0
    sleep 0.1
  done
  return 1
}
published_before=$(ls "$inst/data"/7_*.med | wc -l)
records C 1 >"$tmp/cut.record"
{ records P 5; head -c 37 "$tmp/cut.record"; } >"$tmp/cut.sent"  # "N C0001 ... 09:0"
records R 30 | cat "$tmp/cut.record" - >"$tmp/replug.sent"
since=$(json_lines)
# Without the serial feed's connection: the pull must close its last copy.
(cd "$inst" && exec timeout 300 wine tollavencap.exe --interactive >"$tmp/replug.out" \
  2>"$tmp/replug.err" 4>&-) &
cap=$!
pids+=($cap)
check "a second run connects the serial source" \
  wait_event "$since" 0 121 "Source line (site 7) connected: COM1" 30
cat "$tmp/cut.sent" >&4
sleep 1  # read by the capture; the pull ends socat, and with it the pseudo-terminal
since=$(json_lines)
exec 4>&-
check "the pulled cable is reported" wait_entry "$since" 122 "Source line (site 7) "
for _ in $(seq 1 50); do
  [ "$(ls "$inst/data"/7_*.med | wc -l)" -gt "$published_before" ] && break
  sleep 0.1
done
mapfile -t replug_files < <(ls "$inst/data"/7_*.med | sort | tail -n +"$((published_before + 1))")
check "the file of the pulled connection ends with the cut bytes, published at once" \
  cmp "$tmp/cut.sent" "${replug_files[0]:-/dev/null}"
plug_in
check "the serial source is connected again" \
  wait_event "$since" 0 121 "Source line (site 7) connected: COM1" 30
send "$tmp/replug.sent" 4
sleep 1
since=$(json_lines)
exec 4>&-  # pulled once more: what it holds, complete, is published at once
wait_entry "$since" 122 "Source line (site 7) "
for _ in $(seq 1 50); do
  cmp -s <(published 7) <(cat "$tmp/serial.sent" "$tmp/cut.sent" "$tmp/replug.sent") && break
  sleep 0.1
done
mapfile -t replug_files < <(ls "$inst/data"/7_*.med | sort | tail -n +"$((published_before + 1))")
echo "  files of site 7 since the pull:$(for f in "${replug_files[@]}"; do
  printf ' %s (%s bytes)' "$(basename "$f")" "$(stat -c %s "$f")"; done)"
check "the serial source's files hold every byte of both connections, in order" \
  cmp <(published 7) <(cat "$tmp/serial.sent" "$tmp/cut.sent" "$tmp/replug.sent")
check "the next file starts at the record printed again" \
  test "$(head -c 8 "${replug_files[1]:-/dev/null}")" = "N C0001 "
check "the files after it hold the new connection's bytes" \
  cmp "$tmp/replug.sent" <(cat "${replug_files[@]:1}" </dev/null)
check "no line holds bytes of both connections" \
  bash -c "! grep -q '09:0N C0001' '$inst'/data/7_*.med"
kill -INT "$cap" 2>/dev/null
for _ in $(seq 1 100); do kill -0 "$cap" 2>/dev/null || break; sleep 0.1; done
wait "$cap" 2>/dev/null
cp "$tmp/tollavensvc.ini" "$inst/tollavensvc.ini"
plug_in

# 2. The service under the service control manager.
(cd "$inst" && w tollavencap.exe --silentinstall >/dev/null 2>&1)
check "--silentinstall registers the service" test "$?" -eq 0
service_key='HKLM\System\CurrentControlSet\Services\VantresoTollavenCapture'
source_key='HKLM\System\CurrentControlSet\Services\EventLog\Application\VantresoTollavenCapture'
check "the service runs the executable, quoted" \
  test "$(reg_value "$service_key" ImagePath)" = "\"$(winpath "$inst/tollavencap.exe")\""
check "the event source's message file is the executable" \
  test "$(reg_value "$source_key" EventMessageFile)" = "$(winpath "$inst/tollavencap.exe")"
wine_service=VantresoTollavenCapture
since=$(json_lines)
w net start VantresoTollavenCapture >"$tmp/start.out" 2>&1
check "the service writes its start-up entry" \
  wait_event "$since" 0 120 "Capture started with the following settings:" 30
sc_wait 4 50 0.2
check "the service is running" test "$(sc_state STATE)" = "4"
records U 20 >"$tmp/service.sent"
exec 5<>"/dev/tcp/127.0.0.1/$listen_port"
send "$tmp/service.sent" 5
exec 5>&-
for _ in $(seq 1 50); do
  published 9 | tail -c "$(stat -c %s "$tmp/service.sent")" | cmp -s - "$tmp/service.sent" && break
  sleep 0.2
done
check "the service publishes what its TCP source received" \
  bash -c "cat \$(ls '$inst'/data/9_*.med | sort) | tail -c $(stat -c %s "$tmp/service.sent") | cmp -s - '$tmp/service.sent'"
stop_asked=$(date +%s%N)
w net stop VantresoTollavenCapture >"$tmp/stop.out" 2>&1
sc_wait 1 100 0.2
echo "  stopped $(( ($(date +%s%N) - stop_asked) / 1000000 )) ms after net stop began; $(sc_state STATE) $(sc_state WIN32_EXIT_CODE)"
check "net stop stops the service with exit code 0" \
  test "$(sc_state STATE)" = "1" -a "$(sc_state WIN32_EXIT_CODE)" = "0"
check "the service's stop entry" has_event "$since" 0 125 "Capture stopped."
# A start that fails: SERVICE_STOPPED with a service-specific exit code, and the reason.
cp "$inst/tollavensvc.ini" "$tmp/tollavensvc.ini"
sed -i 's/^Speed=9600/Speed=9601/' "$inst/tollavensvc.ini"
since=$(json_lines)
w net start VantresoTollavenCapture >"$tmp/start-failed.out" 2>&1
sc_wait 1 50 0.2
check "a failed start ends with a service-specific exit code" stopped_with_service_exit_code 1
check "the failed start says why" \
  has_event "$since" 1 123 'Setting [Source line] Speed: \"9601\" is not a serial speed'
cp "$tmp/tollavensvc.ini" "$inst/tollavensvc.ini"
(cd "$inst" && w tollavencap.exe --silentremove >/dev/null 2>&1)
check "--silentremove unregisters the service" \
  test "$?" -eq 0 -a -z "$(reg_value "$service_key" ImagePath)"

exec 4>&-
echo "Wine capture: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
