#!/usr/bin/env bash
# The Windows executable under Wine, end to end: a "--debug" pass over the example capture files
# compared byte for byte with the Linux build's, the interactive window, the message boxes of
# "--install" and "--remove", and the service started and stopped through the service control
# manager, with the event-log entries seen in Wine's eventlog channel and, exactly, in the JSON
# copy that TOLLAVEN_EVENT_LOG names.
#
# Usage: run.sh WINDOWS_BUILD LINUX_EXECUTABLE ARTIFACTS PREFIX_CACHE
#   WINDOWS_BUILD     the cross build folder (tollavensvc.exe, window_probe.exe)
#   LINUX_EXECUTABLE  the Linux build's tollavensvc, for the comparison
#   ARTIFACTS         where the screenshot of the interactive window is saved
#   PREFIX_CACHE      a tarball of a booted Wine prefix; made when missing
# Everything runs in a temporary WINEPREFIX with a wineserver of its own, inside one xvfb-run.
set -uo pipefail

if [ -z "${TOLLAVEN_WINE_INSIDE_XVFB:-}" ]; then
  export TOLLAVEN_WINE_INSIDE_XVFB=1
  exec xvfb-run -a -s "-screen 0 800x600x24" "$0" "$@"
fi

win_build=$(cd "$1" && pwd)
linux_svc=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
mkdir -p "$3"
artifacts=$(cd "$3" && pwd)
prefix_cache=$4
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=tests/windows/wine_session.sh
source "$source_dir/tests/windows/wine_session.sh"

wine_session_start tollaven-wine-XXXXXX "$prefix_cache"

# The session: a wineserver of its own, and a first process whose standard error the system
# services (and so the service) inherit, with the eventlog channel on: the trace shows each
# entry's text in the class of its type (trace success, err error, warn warning), and the stub's
# fixme line its type and id. The service gets TOLLAVEN_EVENT_LOG from the system environment.
session_err=$tmp/session.err
wine_event_log_copy
eventlog_debug="-all,+eventlog,fixme+advapi"
wineserver -p
WINEDEBUG=$eventlog_debug w cmd /c exit >/dev/null 2>"$session_err"

# An installation: the executable, the example INI file, the staging database from the schema
# and the example capture files.
install_at() {
  local dir=$1 exe=$2
  rm -rf "$dir" && mkdir -p "$dir/data"
  cp "$exe" "$dir/"
  cp "$source_dir/examples/tollavensvc.ini" "$dir/"
  sqlite3 "$dir/tollaven.dat" <"$source_dir/schema/tollaven.sql"
  cp "$source_dir"/examples/data/*.med "$dir/data/"
}

# has_json SINCE TYPE ID TEXT: exactly that entry among those since SINCE, TEXT as it stands in
# the JSON line ("\r\n" between lines, "\\" for a backslash).
has_json() {
  json_since "$1" | grep -Fxq -- "{\"type\": $2, \"id\": $3, \"text\": \"$4\"}"
}
# The eventlog channel's lines for an entry: the fixme line with type and id, and the text in
# the class of its type.
has_trace() {  # has_trace FILE TYPE ID TEXT_START
  local file=$1 type=$2 id=$3 text=$4 class
  case $type in 0) class=trace ;; 1) class=err ;; 2) class=warn ;; esac
  grep -q "fixme:advapi:ReportEventW ([^,]*,$(printf '0x%04x' "$type"),0x0000,$(printf '0x%08x' "$id")," "$file" &&
    grep -Fq "$class:eventlog:ReportEventW L\"$text" "$file"
}

# Export files of two installations, one per site, equal byte for byte but for the group
# identifiers; their names differ only in the time stamp.
mask_guids() { LC_ALL=C sed -E 's/[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}/GUID/g' "$1"; }
same_exports() {
  local a=$1 b=$2 f site other n=0
  for f in "$a"/*.dat; do
    [ -f "$f" ] || return 1
    site=$(basename "$f"); site=${site%%_*}
    other=$(ls "$b"/"${site}"_*.dat 2>/dev/null | head -1)
    [ -n "$other" ] || { echo "  no export file of site $site in $b"; return 1; }
    if ! cmp -s <(mask_guids "$f") <(mask_guids "$other"); then
      echo "  site $site differs:"; diff <(mask_guids "$f") <(mask_guids "$other") | head -5
      return 1
    fi
    n=$((n + 1))
  done
  [ "$(ls "$b"/*.dat | wc -l)" -eq "$n" ] && echo "  $n export files equal byte for byte" &&
    [ "$n" -gt 0 ]
}

start_text() {  # the text of the start-up entry of an installation
  printf 'Service attempted to start with the following settings:\\r\\nVersion:1.4.0\\r\\nINI File: %s\\r\\nConnection String: %s' \
    "$(winpath "$1/tollavensvc.ini" | sed 's/\\/\\\\/g')" \
    "Driver=SQLite3 ODBC Driver;Database=tollaven.dat;LongNames=0;Timeout=3000;NoTXN=0;SyncPragma=NORMAL;StepAPI=0;"
}

# 1. "--debug" on the example capture files, beside the Linux build.
linux=$tmp/linux
install_at "$linux" "$linux_svc"
(cd "$linux" && TOLLAVEN_EVENT_LOG= timeout 60 ./tollavensvc --debug >/dev/null 2>&1)
inst=$tmp/inst
install_at "$inst" "$win_build/tollavensvc.exe"
# "--check" tries the capture files in memory first, and leaves them and the folders as they were.
(cd "$inst/data" && w ../tollavensvc.exe --check 12_20131204.med 7_20131204_a.med \
  7_20131204_b.med >"$tmp/check.out" 2>&1)
status=$?
check "--check on the capture files exits with 0" test "$status" -eq 0
check "--check gives the pass's summary" \
  grep -q "^In memory, Pass: 3 capture files read, 14 records staged, 13 lines exported" "$tmp/check.out"
check "--check leaves the capture files and makes no folder" \
  test "$(ls "$inst/data"/*.med | wc -l)" -eq 3 -a ! -e "$inst/data/backup"
since=$(json_lines)
(cd "$inst" && WINEDEBUG=$eventlog_debug w tollavensvc.exe --debug >"$tmp/debug.out" 2>"$tmp/debug.err")
status=$?
check "--debug exits with 0" test "$status" -eq 0
check "--debug prints the pass summary" grep -q "^Pass: 3 capture files read, 14 records staged" "$tmp/debug.out"
check "--debug export files equal the Linux build's" same_exports "$linux/data" "$inst/data"
check "--debug moved the capture files to the backup folder" \
  test "$(ls "$inst/data/backup" | wc -l)" -eq 3 -a "$(ls "$inst/data"/*.med 2>/dev/null | wc -l)" -eq 0
check "--debug start-up entry, exactly" has_json "$since" 0 110 "$(start_text "$inst")"
check "--debug start-up entry in the eventlog channel" \
  has_trace "$tmp/debug.err" 0 110 "Service attempted to start with the following settings:"

# 1b. Where no window can be made (a session without a display, a wineserver of its own):
# "--debug" needs none and runs its pass. The installation folder's name is not ASCII and its INI
# file names the backup folder in Latin-1: each part of the path keeps its characters.
cafe=$tmp/café
install_at "$cafe" "$win_build/tollavensvc.exe"
LC_ALL=C sed -i "s/^BackupFolder=.*/BackupFolder=sauv$(printf '\xe9')/" "$cafe/tollavensvc.ini"
nodisplay=$tmp/nodisplay-prefix
"$source_dir/scripts/windows/wine-prefix.sh" "$nodisplay" "$prefix_cache"
(cd "$cafe" && WINEPREFIX=$nodisplay env -u DISPLAY TOLLAVEN_EVENT_LOG= \
  timeout "$wine_timeout" wine tollavensvc.exe --debug >"$tmp/cafe.out" 2>"$tmp/cafe.err")
status=$?
check "--debug without a display exits with 0" test "$status" -eq 0
check "--debug without a display prints the pass summary" \
  grep -q "^Pass: 3 capture files read, 14 records staged" "$tmp/cafe.out"
check "a Latin-1 BackupFolder in a folder whose name is not ASCII" \
  test "$(ls "$cafe/data/sauvé" 2>/dev/null | wc -l)" -eq 3
(cd "$cafe" && WINEPREFIX=$nodisplay env -u DISPLAY TOLLAVEN_EVENT_LOG= \
  timeout "$wine_timeout" wine tollavensvc.exe --interactive >/dev/null 2>"$tmp/nowindow.err")
check "a window that cannot be made is reported with a reason" \
  grep -q "^[0-9T:.Z-]* Event 109 (error): could not create the host window: the system gave no reason" \
  "$tmp/nowindow.err"
WINEPREFIX=$nodisplay timeout 60 wineserver -k >/dev/null 2>&1

# 1c. Paths beyond 260 characters: the manifest declares the executable long-path aware (Windows
# 10 and later honour it), and a pass in an installation that deep works.
check "the executable's manifest is resource 1 of type RT_MANIFEST" \
  manifest_is_resource_1 "$win_build/tollavensvc.exe"
check "the manifest is long-path aware" manifest_is_long_path_aware "$win_build/tollavensvc.exe"
deep=$tmp/deep
for i in $(seq 1 12); do deep=$deep/a-folder-name-of-twenty-$i; done
install_at "$deep" "$win_build/tollavensvc.exe"
(cd "$tmp" && w "$(winpath "$deep/tollavensvc.exe")" --debug >"$tmp/deep.out" 2>&1)
status=$?
check "a pass in a folder of more than 260 characters (${#deep})" \
  test "$status" -eq 0 -a "${#deep}" -gt 260 -a "$(ls "$deep/data"/*.dat 2>/dev/null | wc -l)" -eq 2 \
  -a "$(ls "$deep/data/backup" | wc -l)" -eq 3
# 1d. Records set aside: the reject file as the Linux build writes it, event 111 in the JSON
# copy and in the executable's message table; then "--status" in both of its forms.
set_aside_at() {
  local dir=$1 exe=$2
  install_at "$dir" "$exe"
  rm -f "$dir"/data/*.med
  printf 'S 006 00 DN2011  T000123 14/02 11:00 0123456789\r\nE 006 00 DN2013  T000123 14/02 11:05 00:01:00\r\nX 008 00 DN3002  T000124 14/02 13:04\r\nN 001 00 DN2011  T000123 14/02 09:05 00:01:30 0123456789\r\n' \
    >"$dir/data/7_a.med"
}
set_aside_at "$tmp/linux-rej" "$linux_svc"
(cd "$tmp/linux-rej" && TOLLAVEN_EVENT_LOG= timeout 60 ./tollavensvc --debug >/dev/null 2>&1)
rej=$tmp/rej
set_aside_at "$rej" "$win_build/tollavensvc.exe"
since=$(json_lines)
(cd "$rej" && w tollavensvc.exe --debug >"$tmp/rej.out" 2>/dev/null)
check "--debug counts the records set aside" \
  grep -q "^Pass: 1 capture file read, 4 records staged, 1 line exported, 1 export file written, 4 rows deleted, 0 rows left staged, 3 records set aside" "$tmp/rej.out"
rej_file=$(ls "$rej"/data/rejected/7_*.rej 2>/dev/null | head -1)
check "the reject file equals the Linux build's byte for byte" \
  cmp -s "$rej_file" "$(ls "$tmp"/linux-rej/data/rejected/7_*.rej | head -1)"
check "event 111 says where the records went" \
  has_json "$since" 2 111 "3 records of site 7 could not be interpreted and were set aside in $(winpath "$rej_file" | sed 's/\\/\\\\/g')\\r\\nrow 1 trunk 000123 from 7_a.med: stopped: line 1 has fewer than 9 tokens, which an outgoing call needs\\r\\nline 1: \\\"S 006 00 DN2011  T000123 14/02 11:00 0123456789\\\""
check "event 111 has its message in the executable's message table" \
  test "$(w "$win_build/window_probe.exe" message "$(winpath "$rej/tollavensvc.exe")" 111 2>/dev/null | tr -d '\r')" = "message=text"
sqlite3 "$rej/tollaven.dat" "INSERT INTO cdr VALUES (9, 'S', '000300', 'S 006 00 DN2011  T000300 14/02 12:00 00:02:00 5', '', ''); INSERT INTO cdr VALUES (9, 'n', '000300', 'n 1', '', '')"
: >"$rej/data/9_20131222101500.tmp"
(cd "$rej" && w tollavensvc.exe --status >"$tmp/status.out" 2>/dev/null)
status=$?
tr -d '\r' <"$tmp/status.out" >"$tmp/status.txt"
check "--status exits with 3 (not running)" test "$status" -eq 3
check "--status shows the waiting call and the row staged for good" grep -qx \
  "Site 9: 2 rows staged, 1 call waiting for the last leg (the oldest from 14/02 12:00), staged for good by letter: n 1" "$tmp/status.txt"
check "--status shows the .tmp file and the reject file" \
  test "$(grep -c '1 .tmp file left by failed passes (the oldest 9_20131222101500.tmp)$\|: 1 reject file$' "$tmp/status.txt")" -eq 2
check "--status shows the last pass" grep -q "^Last pass: .*3 records set aside, no error$" "$tmp/status.txt"
(cd "$rej" && w tollavensvc.exe --status --json >"$tmp/status.json" 2>/dev/null)
check "--status --json is one object with the site" \
  grep -q '^{"running": false, "database": .*{"site": 9, "rows_staged": 2, "groups_waiting": 1, "oldest_waiting": "14/02 12:00", "staying_by_letter": {"n": 1}}.*"last_pass": {.*}}' "$tmp/status.json"

# A Unix link in the place of the reject folder inside the data folder: the start fails and
# says so, and nothing is written where the link points.
linked=$tmp/linked
install_at "$linked" "$win_build/tollavensvc.exe"
mkdir -p "$tmp/outside"
ln -s "$tmp/outside" "$linked/data/rejected"
since=$(json_lines)
(cd "$linked" && w tollavensvc.exe --debug >/dev/null 2>&1)
status=$?
check "a link in place of the reject folder fails the start with 69" test "$status" -eq 69
reported_since() { json_since "$1" | grep -Fq -- "$2"; }
check "a link in place of the reject folder is reported" reported_since "$since" \
  "rejected is a link (a reparse point) in place of a folder; no folder below the data folder is reached through a link"
check "nothing is written through the link" test -z "$(ls -A "$tmp/outside")"
check "the capture files stay in the data folder" test -e "$linked/data/12_20131204.med"

# 2. An invalid argument: the terminal only, never the event log.
since=$(json_lines)
(cd "$inst" && w tollavensvc.exe --debug now >/dev/null 2>"$tmp/invalid.err")
status=$?
check "an invalid argument exits with 64" test "$status" -eq 64
check "an invalid argument is said on standard error" \
  grep -q "Invalid command-line argument" "$tmp/invalid.err"
check "an invalid argument leaves the event log alone" test "$(json_lines)" -eq "$since"

# 3. Nothing on the command line outside the service control manager: ends silently.
since=$(json_lines)
(cd "$inst" && w tollavensvc.exe >/dev/null 2>&1)
status=$?
check "no argument outside the service manager ends silently" \
  test "$status" -eq 1 -a "$(json_lines)" -eq "$since"

# 4. The interactive window, a second instance beside it, and closing it.
since=$(json_lines)
(cd "$inst" && w tollavensvc.exe --interactive >/dev/null 2>&1) &
interactive=$!
w "$win_build/window_probe.exe" window "Vantreso Tollaven Service" 30 2>/dev/null | tr -d '\r' \
  >"$tmp/window.txt"
check "the interactive window is shown" grep -qx "caption=Vantreso Tollaven Service" "$tmp/window.txt"
check "the window's label" grep -qx \
  "label=Service running in interactive mode. Use this mode only for debugging purposes." "$tmp/window.txt"
check "the window is listed in the task bar (WS_EX_APPWINDOW, owned)" \
  grep -qx "appwindow=1" "$tmp/window.txt"
check "the window has a fixed border and no maximise button" \
  test "$(grep -cx 'maximizebox=0\|sizable=0\|wordwrap=1' "$tmp/window.txt")" -eq 3
sleep 1
import -window root "$artifacts/interactive-window.png" 2>/dev/null
check "a screenshot of the interactive window is saved" test -s "$artifacts/interactive-window.png"
(cd "$inst" && w tollavensvc.exe --install >/dev/null 2>"$tmp/second.err")
status=$?
check "a second instance exits with 75" test "$status" -eq 75
check "a second instance says so on standard error" grep -q "Service already running." "$tmp/second.err"
w "$win_build/window_probe.exe" close "Vantreso Tollaven Service" >/dev/null 2>&1
wait "$interactive"
status=$?
check "closing the window ends the process with 0" test "$status" -eq 0

# 5. "--install" and "--remove" with their message boxes; the registration.
message_box() {  # message_box OPTION OUT: runs the option, answers its box, the box's text in OUT
  (cd "$inst" && WINEDEBUG=-all,+cursor w tollavensvc.exe "$1" >/dev/null 2>"$2.trace") &
  local pid=$!
  w "$win_build/window_probe.exe" messagebox "Vantreso Tollaven Service" 30 2>/dev/null |
    tr -d '\r' >"$2"
  wait "$pid"
}
# The box's icon, as the process loaded it: IDI_ASTERISK (information) or IDI_EXCLAMATION.
icon_of() {
  if grep -q "LoadIconW 0000000000000000, #7f04" "$1"; then echo information
  elif grep -q "LoadIconW 0000000000000000, #7f03" "$1"; then echo exclamation
  else echo none; fi
}
box_is() {  # box_is OUT TEXT ICON
  grep -qx "text=$2" "$1" && grep -qx "buttons=1" "$1" && grep -qx "ok=OK" "$1" &&
    [ "$(icon_of "$1.trace")" = "$3" ]
}
service_key='HKLM\System\CurrentControlSet\Services\VantresoTollavenService'
source_key='HKLM\System\CurrentControlSet\Services\EventLog\Application\VantresoTollavenService'

message_box --install "$tmp/install.box"
check "--install says so" box_is "$tmp/install.box" "Service installed successfully" information
check "the service's display name" test "$(reg_value "$service_key" DisplayName)" = "Vantreso Tollaven Service"
check "the service starts automatically" test "$(reg_value "$service_key" Start)" = "0x2"
check "the service runs as LocalSystem" test "$(reg_value "$service_key" ObjectName)" = "LocalSystem"
check "the service runs the executable, quoted" \
  test "$(reg_value "$service_key" ImagePath)" = "\"$(winpath "$inst/tollavensvc.exe")\""
check "the event source's message file is the executable" \
  test "$(reg_value "$source_key" EventMessageFile)" = "$(winpath "$inst/tollavensvc.exe")"
message_box --install "$tmp/install-again.box"
check "a second --install fails and says so" \
  box_is "$tmp/install-again.box" "Service failed to install" exclamation

# 6. The service under the service control manager: a start, a pass within the test, a stop.
wine_service=VantresoTollavenService
rm -rf "$inst/data" && mkdir -p "$inst/data" && cp "$source_dir"/examples/data/*.med "$inst/data/"
sqlite3 "$inst/tollaven.dat" "DELETE FROM cdr"
since=$(json_lines)
w net start VantresoTollavenService >"$tmp/start.out" 2>&1
# Wine's net returns as soon as the process runs; the service reports running once it is set up.
sc_wait 4 50 0.2
check "net start starts the service" test "$(sc_state STATE)" = "4"
check "the service wrote its start-up entry" has_json "$since" 0 110 "$(start_text "$inst")"
# The first pass comes one timer period (a minute) after the start.
for _ in $(seq 1 100); do
  [ "$(ls "$inst/data"/*.dat 2>/dev/null | wc -l)" -ge 2 ] && break
  sleep 1
done
sleep 1
check "the service ran a pass: export files in the data folder" same_exports "$linux/data" "$inst/data"
w net stop VantresoTollavenService >"$tmp/stop.out" 2>&1
check "net stop stops the service" test "$(sc_state STATE)" = "1" -a "$(sc_state WIN32_EXIT_CODE)" = "0"
check "the service's entry in the eventlog channel" \
  has_trace "$session_err" 0 110 "Service attempted to start with the following settings:"

# A start that fails: SERVICE_STOPPED with a service-specific exit code.
cp "$inst/tollavensvc.ini" "$tmp/tollavensvc.ini"
sed -i 's/^RegExp1=.*/RegExp1=/' "$inst/tollavensvc.ini"
since=$(json_lines)
# Wine's net reports a start as soon as the process runs, so the state tells.
w net start VantresoTollavenService >"$tmp/start-failed.out" 2>&1
sc_wait 1 20 0.5
check "the failed start reports a service-specific exit code" stopped_with_service_exit_code 1
check "the failed start is reported" has_json "$since" 1 109 \
  "Regular expression can not be empty (RegExp1): $(winpath "$inst/tollavensvc.ini" | sed 's/\\/\\\\/g')\\r\\nProcedure: oSVC_Start"
check "the failed start's entry in the eventlog channel" \
  has_trace "$session_err" 1 109 "Regular expression can not be empty (RegExp1): "
cp "$tmp/tollavensvc.ini" "$inst/tollavensvc.ini"

message_box --remove "$tmp/remove.box"
check "--remove says so" box_is "$tmp/remove.box" "Service removed successfully" information
check "the service is unregistered" test -z "$(reg_value "$service_key" DisplayName)"
check "the event source is removed" test -z "$(reg_value "$source_key" EventMessageFile)"
message_box --remove "$tmp/remove-again.box"
check "a second --remove fails and says so" \
  box_is "$tmp/remove-again.box" "Service failed to remove" exclamation

echo "Wine: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
