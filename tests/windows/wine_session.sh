# shellcheck shell=bash
# What the Wine tests (run.sh, capture_run.sh) share, sourced by each: a temporary folder with a
# WINEPREFIX and a wineserver of its own, the named checks and their counts, Wine's commands
# with a time limit, the JSON copy of the event log, and the state of the service under test
# (its name in $wine_service).

wine_session_source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
wine_timeout=60

passed=0
failed=0
check() {  # check NAME COMMAND...: one named check
  local name=$1; shift
  if "$@"; then
    passed=$((passed + 1)); echo "ok      $name"
  else
    failed=$((failed + 1)); echo "FAILED  $name"
  fi
}
w() { timeout "$wine_timeout" wine "$@"; }
winpath() { printf 'Z:%s' "${1//\//\\}"; }

# wine_session_start TEMPLATE PREFIX_CACHE: the temporary folder $tmp (mktemp's TEMPLATE in
# /tmp) with a booted prefix in $tmp/prefix, laid out from PREFIX_CACHE (made when missing).
# On exit the processes in $pids end, then the wineserver, and $tmp goes unless
# TOLLAVEN_WINE_KEEP is set.
pids=()
wine_session_start() {
  tmp=$(mktemp -d "/tmp/$1")
  export WINEPREFIX=$tmp/prefix
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml="
  trap wine_session_cleanup EXIT
  "$wine_session_source_dir/scripts/windows/wine-prefix.sh" "$WINEPREFIX" "$2"
}
wine_session_cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null; done
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
  if [ -n "${TOLLAVEN_WINE_KEEP:-}" ]; then echo "kept $tmp"; else rm -rf "$tmp"; fi
}

# wine_event_log_copy: the JSON copy of the event log, $json, named by TOLLAVEN_EVENT_LOG in the
# process environment and in the system environment. The service control manager reads the
# system environment once, when it starts: this comes before the session's first process.
wine_event_log_copy() {
  json=$tmp/events.jsonl
  export TOLLAVEN_EVENT_LOG
  TOLLAVEN_EVENT_LOG=$(winpath "$json")
  w reg add 'HKLM\System\CurrentControlSet\Control\Session Manager\Environment' \
    /v TOLLAVEN_EVENT_LOG /d "$TOLLAVEN_EVENT_LOG" /f >/dev/null 2>&1
  timeout 60 wineserver -w
}
json_lines() { [ -f "$json" ] && wc -l <"$json" || echo 0; }
# The JSON entries written since line $1.
# The lines without their time, which the checks do not know.
json_since() {
  [ -f "$json" ] && tail -n +"$(($1 + 1))" "$json" | sed 's/, "time": "[^"]*"}$/}/'
}

# sc_state KEY: a field of what `sc query` says of the service $wine_service (STATE: 1 stopped,
# 4 running; WIN32_EXIT_CODE; SERVICE_EXIT_CODE), empty when the service is not there.
wine_service=""
sc_state() { w sc query "$wine_service" 2>/dev/null | tr -d '\r' | awk -v k="$1" '$1 == k {print $3}'; }
# sc_wait STATE TRIES PAUSE: asks for the state up to TRIES times, PAUSE seconds apart, until it
# is STATE.
sc_wait() {
  local _
  for _ in $(seq 1 "$2"); do [ "$(sc_state STATE)" = "$1" ] && return; sleep "$3"; done
}
# stopped_with_service_exit_code CODE: the service stopped with the service-specific exit code
# CODE (WIN32_EXIT_CODE 1066, ERROR_SERVICE_SPECIFIC_ERROR).
stopped_with_service_exit_code() {
  test "$(sc_state STATE)" = "1" -a "$(sc_state WIN32_EXIT_CODE)" = "1066" -a \
    "$(sc_state SERVICE_EXIT_CODE)" = "$1"
}

# reg_value KEY NAME: a value in the prefix's registry, empty when it is not there.
reg_value() { w reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' | awk -v k="$2" '$1 == k {$1 = ""; $2 = ""; sub(/^  /, ""); print}'; }

# The application manifest of an executable: resource 1 of type RT_MANIFEST (24), and its
# long-path awareness. The pipeline's status is its last grep's, which may stop reading early.
manifest_is_resource_1() {  # manifest_is_resource_1 EXE
  (
    set +o pipefail
    x86_64-w64-mingw32-objdump -p "$1" | sed -n '/Resource Directory section/,$p' |
      grep -A2 'Entry: ID: 0x000018' | grep -q 'Entry: ID: 0x000001'
  )
}
manifest_is_long_path_aware() {  # manifest_is_long_path_aware EXE
  grep -aq '<longPathAware xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">true</longPathAware>' "$1"
}
