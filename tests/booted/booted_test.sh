#!/usr/bin/env bash
# The Debian package under a real, booted systemd: a Debian 12 root booted with systemd-nspawn
# (private network, not registered with a machine manager), the package installed inside with
# dpkg, and the service checked as an operator sees it: active and ready after the
# installation, its entries in the journal, capture files of a member of the group tollaven
# exported by the timer's pass, the capture unit installed but not enabled, then configured
# with a TCP listener whose records are published and exported, a stop that waits for a running
# pass, an upgrade that restarts the capture, a restart after kill -9, six restarts by hand in
# a minute, a broken INI file that fails the start once with status 78, the metrics file read
# by a user outside the group, retention in the backup folder, removal (which stops both units
# and masks them), an installation after it that brings both back enabled and running, and
# purge.
#
# Usage: booted_test.sh BUILD_DIR SOURCE_DIR
# Needs root, systemd-nspawn, nsenter and debootstrap with the machine's Debian archive; exits
# with 77 (skipped) and says why when it cannot boot the root. The root (minbase with systemd,
# dbus and the package's dependencies) is cached as a tarball in TOLLAVEN_BOOTED_CACHE, by
# default ~/.cache/tollaven-booted. Every wait polls with a generous timeout.
set -euo pipefail
export LC_ALL=C

build=$1
src=$2
unit=VantresoTollavenService.service
capture=VantresoTollavenCapture.service
started=$(date +%s)
stamp() { echo "[booted $(( $(date +%s) - started ))s] $*"; }

skip() {
  echo
  echo "SKIPPED: $*"
  exit 77
}
failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}

[ "$(id -u)" -eq 0 ] || skip "the booted test runs as root only"
for tool in systemd-nspawn nsenter debootstrap cpack dpkg-deb; do
  command -v "$tool" >/dev/null || skip "$tool is missing"
done

work=$(mktemp -d "${TMPDIR:-/tmp}/tollaven-booted.XXXXXX")
nspawn_pid=
cleanup() {
  if [ -n "$nspawn_pid" ] && kill -0 "$nspawn_pid" 2>/dev/null; then
    kill -TERM "$nspawn_pid" 2>/dev/null || true  # nspawn powers the container off
    for _ in $(seq 1 100); do kill -0 "$nspawn_pid" 2>/dev/null || break; sleep 0.2; done
    kill -KILL "$nspawn_pid" 2>/dev/null || true
    wait "$nspawn_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# --- The package -----------------------------------------------------------------------------
if ! (cd "$build" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out") \
    >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log" >&2
  echo "FAILED: cpack" >&2
  exit 1
fi
deb=$(ls "$work"/out/tollaven_*.deb)
# The package's dependencies by name, for the root: it has no network once booted.
deps=$(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/^ *//; s/[ (].*//' | grep . | sort -u |
       tr '\n' ',' | sed 's/,$//')
stamp "package $(basename "$deb"), depending on $deps"

# --- The root, cached ------------------------------------------------------------------------
cache=${TOLLAVEN_BOOTED_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tollaven-booted}
include="systemd,systemd-sysv,dbus,$deps"
key=$(echo "bookworm minbase $include" | sha256sum | cut -c1-16)
tarball="$cache/root-$key.tar"
if [ ! -f "$tarball" ]; then
  mirror=$("$src/scripts/debian-archive.sh" bookworm) || skip "no Debian archive in the APT sources"
  stamp "making the root with debootstrap (cached afterwards)"
  mkdir -p "$work/new-root" "$cache"
  if ! debootstrap --variant=minbase --include="$include" bookworm "$work/new-root" "$mirror" \
      >"$work/debootstrap.log" 2>&1; then
    tail -5 "$work/debootstrap.log"
    skip "debootstrap could not make the root"
  fi
  # Nothing in the root waits for a network or a terminal.
  rm -f "$work/new-root/etc/machine-id"
  : >"$work/new-root/etc/machine-id"
  tar -C "$work/new-root" -cf "$tarball.partial" . && mv "$tarball.partial" "$tarball"
  rm -rf "$work/new-root"
fi
root="$work/root"
mkdir "$root"
tar -C "$root" -xf "$tarball"
cp "$deb" "$root/root/tollaven.deb"
stamp "root unpacked"

# --- Boot ------------------------------------------------------------------------------------
SYSTEMD_NSPAWN_UNIFIED_HIERARCHY=1 systemd-nspawn -q -D "$root" -b --private-network \
  --register=no --keep-unit --console=read-only >"$work/console.log" 2>&1 </dev/null &
nspawn_pid=$!
# The container's PID 1: the systemd below the nspawn process.
pid1=
for _ in $(seq 1 300); do
  kill -0 "$nspawn_pid" 2>/dev/null || break
  for p in $(pgrep -P "$nspawn_pid" || true) \
           $(for c in $(pgrep -P "$nspawn_pid" || true); do pgrep -P "$c" || true; done); do
    if [ "$(cat "/proc/$p/comm" 2>/dev/null)" = systemd ]; then pid1=$p; break 2; fi
  done
  sleep 0.1
done
if [ -z "$pid1" ]; then
  tail -15 "$work/console.log"
  skip "systemd-nspawn could not boot the root"
fi
# Runs a command in the container, in all its namespaces and its root (which is not its mount
# namespace's root where nspawn itself runs in a chroot), with a clean environment.
ct() {
  nsenter -t "$pid1" -a --root --wd env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C "$@"
}
# Booted once systemd says so; until its manager answers it says "offline" or nothing.
booted=
for _ in $(seq 1 120); do
  booted=$(ct timeout 10 systemctl is-system-running --wait 2>/dev/null || true)
  case $booted in running | degraded) break ;; esac
  kill -0 "$nspawn_pid" 2>/dev/null || break
  sleep 1
done
case $booted in
  running | degraded) ;;
  *)
    tail -15 "$work/console.log"
    skip "the root did not finish booting: ${booted:-no answer}" ;;
esac
stamp "booted ($booted)"

# wait_for SECONDS WHAT COMMAND...: polls every half second until COMMAND succeeds.
wait_for() {
  local seconds=$1 what=$2
  shift 2
  local end=$(( $(date +%s) + seconds ))
  until "$@" >/dev/null 2>&1; do
    if [ "$(date +%s)" -ge "$end" ]; then
      fail "$what (after ${seconds} s)"
      return 1
    fi
    sleep 0.5
  done
}
# state_is STATE [UNIT]: the unit (by default the service's) is in that state.
state_is() { [ "$(ct systemctl is-active "${2:-$unit}" || true)" = "$1" ]; }
main_pid() { ct systemctl show -P MainPID "${1:-$unit}"; }
# journal_has ID TYPE PRIORITY [IDENTIFIER]: an entry of the service (or of the program of that
# identifier) with these fields.
journal_has() {
  ct journalctl -q --no-pager -o export -t "${4:-VantresoTollavenService}" "TOLLAVEN_EVENT_ID=$1" |
    awk -v type="$2" -v prio="$3" '
      /^$/ { if (t && p) found = 1; t = p = 0 }
      $0 == "TOLLAVEN_EVENT_TYPE=" type { t = 1 }
      $0 == "PRIORITY=" prio { p = 1 }
      END { if (t && p) found = 1; exit !found }'
}
data=/var/lib/tollaven/data
ini=/etc/opt/tollaven/tollavensvc.ini

# --- An earlier build's layout: its changed settings file moves to /etc/opt/tollaven ---------
# That build, made from this package: the settings file in /opt/tollaven as the conffile.
old_tree="$work/old-layout"
dpkg-deb -R "$deb" "$old_tree"
rm "$old_tree/opt/tollaven/tollavensvc.ini" "$old_tree/DEBIAN/preinst"
mv "$old_tree/etc/opt/tollaven/tollavensvc.ini" "$old_tree/opt/tollaven/tollavensvc.ini"
rm -r "$old_tree/etc"
echo /opt/tollaven/tollavensvc.ini >"$old_tree/DEBIAN/conffiles"
sed -i 's/^Version: .*/Version: 1.3.0/' "$old_tree/DEBIAN/control"
dpkg-deb -b "$old_tree" "$root/root/tollaven-old.deb" >/dev/null
if ct dpkg -i /root/tollaven-old.deb >"$work/old.log" 2>&1; then
  ct sh -c "echo '; changed in the old place' >>/opt/tollaven/tollavensvc.ini"
  changed=$(ct sha256sum /opt/tollaven/tollavensvc.ini | cut -d' ' -f1)
  ct dpkg -i /root/tollaven.deb >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "upgrade from the old layout"; }
  [ "$(ct readlink /opt/tollaven/tollavensvc.ini)" = /etc/opt/tollaven/tollavensvc.ini ] ||
    fail "no settings link after the upgrade from the old layout"
  [ "$(ct sha256sum /etc/opt/tollaven/tollavensvc.ini | cut -d' ' -f1)" = "$changed" ] ||
    fail "the upgrade from the old layout lost the changed settings file"
  ct dpkg -P tollaven >/dev/null 2>&1 || fail "purge after the upgrade from the old layout"
  stamp "upgraded from the old layout, the changed settings file moved to /etc/opt/tollaven"
else
  cat "$work/old.log" >&2
  fail "the old layout's package did not install"
fi

# --- Installation ----------------------------------------------------------------------------
if ! ct dpkg -i /root/tollaven.deb >"$work/install.log" 2>&1; then
  cat "$work/install.log" >&2
  echo "FAILED: dpkg -i" >&2
  exit 1
fi
wait_for 60 "the service active (ready) after the installation" state_is active || true
stamp "installed: $(ct systemctl is-active "$unit" || true)"
# The alias, for "systemctl status tollaven".
[ "$(ct systemctl is-active tollaven || true)" = active ] ||
  fail "the alias tollaven.service: $(ct systemctl is-active tollaven 2>&1 || true)"
# The programs are on the administrator's PATH.
ct sh -c 'command -v tollavensvc && command -v tollavencap' >/dev/null ||
  fail "tollavensvc or tollavencap is not on the PATH"
wait_for 30 "event 110 in the journal, type 0 at priority 6" journal_has 110 0 6 || true
[ "$(ct journalctl -q --no-pager -o cat -t VantresoTollavenService TOLLAVEN_EVENT_ID=110 | head -1)" \
  = "Service attempted to start with the following settings:" ] || fail "event 110's text in the journal"

# --- The capture: installed but not enabled, then started with a TCP listener --------------
# Installed, neither enabled nor started: a site configures its sources first.
[ "$(ct systemctl is-enabled "$capture" || true)" = disabled ] ||
  fail "the capture unit after the installation: $(ct systemctl is-enabled "$capture" || true)"
state_is inactive "$capture" || fail "the capture runs after the installation"
ct sh -c "cat >>$ini" <<'EOF'

[TollavenCapture]
QuietSeconds=1

[Source booted]
Site=31
Listen=127.0.0.1:5001
AllowFrom=127.0.0.1
EOF
mkdir -p "$root/srv/examples"
cp "$src"/examples/data/*.med "$root/srv/examples/"
chmod -R a+rX "$root/srv/examples"
sent=/srv/examples/7_20131204_a.med
# Type=notify: the start returns once the listener listens.
ct systemctl enable --now "$capture" >/dev/null 2>&1 || fail "systemctl enable --now $capture"
if state_is active "$capture"; then
  wait_for 30 "capture event 120 in the journal, type 0 at priority 6" \
    journal_has 120 0 6 VantresoTollavenCapture || true
  # The unit's user with the group of the serial ports.
  pid=$(main_pid "$capture")
  dialout=$(ct getent group dialout | cut -d: -f3)
  ct sh -c "grep '^Uid:' /proc/$pid/status" | grep -qw "$(ct id -u tollaven)" ||
    fail "the capture does not run as tollaven"
  ct sh -c "grep '^Groups:' /proc/$pid/status" | grep -qw "$dialout" ||
    fail "the capture lacks the group dialout"
  # Records as a PBX sends them; the capture publishes them one quiet second later, and the
  # service takes them up with the group member's files below.
  ct bash -c "cat $sent >/dev/tcp/127.0.0.1/5001" || fail "sending to the capture's listener"
  stamp "capture started, records sent to its listener"
else
  fail "the capture is not active: $(ct systemctl status --no-pager "$capture" 2>&1 | tail -5)"
fi

# --- An error entry: a capture file the service may not read ---------------------------------
ct sh -c "printf 'N\r\n' >$data/9_unreadable.med && chmod 000 $data/9_unreadable.med"
wait_for 150 "event 109 in the journal, type 1 at priority 3, for an unreadable capture file" \
  journal_has 109 1 3 || true
ct sh -c "rm -f $data/9_unreadable.med*"  # also as claimed by the pass, with ".staging"
stamp "error entry seen"

# --- Capture files of a member of the group, written with umask 077 --------------------------
ct useradd --system --no-create-home --groups tollaven capture
ct runuser -u capture -- sh -c "umask 077
  for f in /srv/examples/*.med; do
    cat \"\$f\" >$data/.incoming && mv $data/.incoming $data/\$(basename \"\$f\")
  done" 2>"$work/capture.err" || fail "the capture user's files: $(cat "$work/capture.err")"
exported() { [ "$(ct sh -c "ls $data/7_*.dat $data/12_*.dat 2>/dev/null | wc -l")" -eq 2 ] &&
             [ -z "$(ct sh -c "ls $data/*.med 2>/dev/null")" ]; }
wait_for 150 "the group member's capture files exported by the timer's pass" exported || true
# The consumer, another member of the group, reads the export files.
ct useradd --system --no-create-home --groups tollaven consumer
for f in $(ct sh -c "ls $data/*.dat"); do
  ct runuser -u consumer -- cat "$f" >/dev/null 2>&1 || fail "the consumer cannot read $f"
done
expect_backup=$(cd "$src/examples/data" && ls)
[ "$(ct ls /var/lib/tollaven/backup | grep -v '^31_')" = "$expect_backup" ] ||
  fail "backup folder: $(ct ls /var/lib/tollaven/backup)"
# The capture's records: published as 31_<stamp>.med with the bytes sent, taken by a pass,
# exported and moved to the backup folder.
taken() { ct sh -c "ls /var/lib/tollaven/backup/31_*.med && ls $data/31_*.dat"; }
if state_is active "$capture" && wait_for 60 "the capture's file taken by the service's pass" taken
then
  published=$(ct sh -c "cd /var/lib/tollaven/backup && ls 31_*")
  grep -Eqx '31_[0-9]{14}\.med' <<<"$published" || fail "the capture published: $published"
  ct sh -c "cmp $sent /var/lib/tollaven/backup/31_*.med" >/dev/null ||
    fail "the published file is not the bytes sent"
  ct sh -c "cat $data/31_*.dat" | awk '{ if (length($0) != 176 || $0 !~ /\r$/) bad = 1 }
    END { exit bad || NR == 0 }' || fail "the export file of the captured records"
  bytes=$(ct stat -c %s "$sent")
  status=$(ct /opt/tollaven/tollavencap --status) || fail "tollavencap --status: $status"
  grep -qF "bytes received: $bytes," <<<"$status" && grep -qF "files published: 1" <<<"$status" ||
    fail "tollavencap --status: $status"
  ct systemctl show -P StatusText "$capture" | grep -q "^booted: " ||
    fail "the capture's status line: $(ct systemctl show -P StatusText "$capture")"
fi
ct sh -c "rm -f $data/*.dat /var/lib/tollaven/backup/*"
stamp "capture files exported, the captured records among them"

# --- systemctl stop during a pass waits for it -----------------------------------------------
# A capture file big enough for a pass of some seconds.
awk 'BEGIN { for (i = 0; i < 1000000; i++)
  printf "N 001 00 DN2011  T000123 14/02 09:05 00:01:30 0123456789\r\n   00 00012 0000 000\r\n&00:05\r\n" }' \
  >"$root/root/big.med"
ct sh -c "chgrp tollaven /root/big.med && chmod 640 /root/big.med && mv /root/big.med $data/7_big.med"
# The pass has begun once it has claimed the capture file (which keeps its claimed name until
# its rows are committed) or opened the export file; the file itself is open only while it is
# read, which is a short part of the pass.
in_pass() { ct sh -c "ls $data 2>/dev/null | grep -Eq '^7_(big\.med\.staging|[0-9]+\.tmp)\$'"; }
if wait_for 150 "a pass over the big capture file" in_pass; then
  t0=$(date +%s%N)
  ct systemctl stop "$unit"
  ms=$(( ($(date +%s%N) - t0) / 1000000 ))
  stamp "stop during the pass returned after $ms ms"
  [ -z "$(ct sh -c "ls $data/*.tmp $data/*.med 2>/dev/null")" ] ||
    fail "the stopped pass left files behind: $(ct ls $data)"
  [ "$(ct sh -c "ls $data/*.dat | wc -l")" -eq 1 ] || fail "no export file of the stopped pass"
  lines=$(ct sh -c "cat $data/*.dat | wc -l")
  [ "$lines" -eq 1000000 ] || fail "the stopped pass exported $lines lines, not 1000000"
  rows=$(ct sqlite3 /var/lib/tollaven/tollaven.dat 'SELECT COUNT(*) FROM cdr')
  [ "$rows" -eq 0 ] || fail "the stopped pass left $rows rows staged"
  ct systemctl is-failed --quiet "$unit" && fail "the stop ended in failed"
  ct sh -c "rm -f $data/*.dat /var/lib/tollaven/backup/*"
fi
ct systemctl start "$unit"
wait_for 60 "the service active again after the stop" state_is active || true

# --- An upgrade keeps a changed settings file -------------------------------------------------
# The same package again, as an upgrade that finds the settings file changed and the link to it.
ct sh -c "echo '; changed by the operator' >>/etc/opt/tollaven/tollavensvc.ini"
changed=$(ct sha256sum /etc/opt/tollaven/tollavensvc.ini | cut -d' ' -f1)
capture_pid=$(main_pid "$capture")
ct dpkg -i /root/tollaven.deb >"$work/upgrade.log" 2>&1 || { cat "$work/upgrade.log"; fail "upgrade"; }
[ "$(ct sha256sum /etc/opt/tollaven/tollavensvc.ini | cut -d' ' -f1)" = "$changed" ] ||
  fail "the upgrade did not keep the changed settings file"
[ "$(ct readlink /opt/tollaven/tollavensvc.ini)" = /etc/opt/tollaven/tollavensvc.ini ] ||
  fail "the settings link after the upgrade"
wait_for 60 "the service active after the upgrade" state_is active || true
# The capture the administrator enabled: restarted with the new executable, still enabled.
capture_restarted() { state_is active "$capture" && p=$(main_pid "$capture") && [ "$p" != 0 ] &&
                      [ "$p" != "$capture_pid" ]; }
wait_for 60 "the capture restarted by the upgrade" capture_restarted || true
[ "$(ct systemctl is-enabled "$capture" || true)" = enabled ] ||
  fail "the upgrade disabled the capture"
stamp "upgraded, the changed settings file kept, the capture restarted"

# --- kill -9: systemd brings it back after RestartSec ----------------------------------------
pid=$(main_pid)
# Only a real main process: "kill -9 0" would reach this test's own process group.
if ! [[ "$pid" =~ ^[0-9]+$ ]] || [ "$pid" -le 1 ]; then
  fail "no main process to kill: MainPID=$pid"
  pid=
fi
[ -z "$pid" ] || ct sh -c "kill -9 $pid"
new_pid() { state_is active && p=$(main_pid) && [ "$p" != 0 ] && [ "$p" != "$pid" ]; }
t0=$(date +%s)
wait_for 60 "a new main process after kill -9" new_pid &&
  stamp "restarted $(( $(date +%s) - t0 )) s after kill -9 (RestartSec=10)"
[ $(( $(date +%s) - t0 )) -ge 9 ] || fail "restarted before RestartSec"

# --- Restarts by hand: six within a minute are all done ----------------------------------------
# An administrator who changes the settings restarts the service after each change; systemd's
# own start limit (five starts within 10 s) refuses none at this pace.
restart_failures=0
for i in 1 2 3 4 5 6; do
  ct systemctl restart "$unit" 2>>"$work/restarts.err" || restart_failures=$((restart_failures + 1))
  [ "$i" -eq 6 ] || sleep 3
done
[ "$restart_failures" -eq 0 ] || fail "$restart_failures of six restarts by hand refused: $(cat "$work/restarts.err")"
state_is active || fail "the service after six restarts: $(ct systemctl is-active "$unit" || true)"
stamp "six restarts by hand, the service active"

# --- A broken INI file fails the start once, with status 78 -------------------------------------
# A build whose programs exit 1 for every failure (an unknown option among them) is restarted
# by systemd every RestartSec instead: there is nothing to check then.
usage_status=0
ct /opt/tollaven/tollavensvc --no-such-option >/dev/null 2>&1 || usage_status=$?
ct cp -p "$ini" /root/tollavensvc.ini.good
ct sed -i '/^RegExp1=/d' "$ini"
is_failed() { ct systemctl is-failed --quiet "$unit"; }
t0=$(date +%s)
if [ "$usage_status" -ne 64 ]; then
  echo "note: this build exits $usage_status for a usage error, not 64; the settings error's" \
    "status 78 is not checked"
elif ct systemctl restart "$unit" 2>/dev/null || true
     wait_for 60 "failed at once with a broken INI file" is_failed; then
  stamp "failed $(( $(date +%s) - t0 )) s after the broken INI file"
  status=$(ct systemctl show -P ExecMainStatus "$unit")
  [ "$status" = 78 ] || fail "the broken INI file's exit status: $status, not 78"
  restarts=$(ct systemctl show -P NRestarts "$unit")
  [ "$restarts" -eq 0 ] || fail "$restarts restarts with a broken INI file, not 0"
  # and stays so: no restart after RestartSec.
  sleep 12
  is_failed || fail "restarted after a settings error"
  [ "$(ct systemctl show -P NRestarts "$unit")" -eq 0 ] || fail "restarted after a settings error"
  ct journalctl -q --no-pager -o cat -t VantresoTollavenService TOLLAVEN_EVENT_ID=109 |
    grep -q 'RegExp1' || fail "the broken INI file's reason is not in the journal"
fi
ct cp -p /root/tollavensvc.ini.good "$ini"
ct systemctl start "$unit" || fail "start after mending the INI file"
wait_for 60 "active after a good INI file" state_is active || true

# --- The metrics: written by the service, read by a user outside the group ------------------
ct useradd --system --no-create-home monitor
metrics=/var/lib/tollaven/metrics/tollaven.prom
has_metrics() { ct runuser -u monitor -- grep -q '^tollaven_passes_total ' "$metrics"; }
# A pass of the service started last: its status line says that it wrote its metrics and status
# files without an error.
passed() { ct systemctl show -P StatusText "$unit" | grep -q '^Last pass .*, no error$'; }
if wait_for 150 "a pass without an error after the start" passed &&
   wait_for 10 "the metrics file read by a user outside the group tollaven" has_metrics; then
  [ "$(ct stat -c %a "$metrics")" = 644 ] || fail "the metrics file's mode: $(ct stat -c %a "$metrics")"
  # The way through the state folder reaches nothing else.
  ct runuser -u monitor -- ls /var/lib/tollaven >/dev/null 2>&1 &&
    fail "a user outside the group lists /var/lib/tollaven"
  ct runuser -u monitor -- cat /var/lib/tollaven/tollaven.status >/dev/null 2>&1 &&
    fail "a user outside the group reads the status file"
  ct runuser -u monitor -- cat /var/lib/tollaven/tollaven.dat >/dev/null 2>&1 &&
    fail "a user outside the group reads the database"
  stamp "metrics read by a user outside the group"
fi

# --- Retention: the packaged BackupDays=90 removes older capture files of the backup folder ---
backup=/var/lib/tollaven/backup
ct sh -c "cd $backup && printf 'x\r\n' >7_old.med && printf 'x\r\n' >7_young.med &&
  printf 'x\r\n' >notes.txt && chown tollaven:tollaven 7_old.med 7_young.med notes.txt &&
  touch -d '91 days ago' 7_old.med notes.txt && touch -d '89 days ago' 7_young.med &&
  ln -s 7_young.med 7_link.med && touch -h -d '400 days ago' 7_link.med"
old_gone() { ! ct test -e "$backup/7_old.med"; }
if wait_for 150 "a capture file older than BackupDays removed by a pass" old_gone; then
  for kept in 7_young.med notes.txt 7_link.med; do
    ct test -e "$backup/$kept" -o -L "$backup/$kept" || fail "retention removed $kept"
  done
  stamp "retention: the capture file of 91 days removed, the others kept"
fi
ct sh -c "rm -f $backup/7_young.med $backup/notes.txt $backup/7_link.med"

# --- Removal, an installation after it, and purge -------------------------------------------
ct dpkg -r tollaven >"$work/remove.log" 2>&1 || { cat "$work/remove.log"; fail "dpkg -r"; }
for u in "$unit" "$capture"; do
  [ "$(ct systemctl is-active "$u" || true)" != active ] || fail "$u runs after removal"
  ct test -e "/lib/systemd/system/$u" && fail "$u stays after removal"
  [ "$(ct systemctl is-enabled "$u" 2>/dev/null || true)" = masked ] ||
    fail "$u after removal: $(ct systemctl is-enabled "$u" 2>&1 || true), not masked"
done
[ -z "$(ct sh -c "ls $data/*.part 2>/dev/null")" ] || fail "the stopped capture left .part files"
ct test -f "$ini" || fail "removal took the settings"
ct test -f /var/lib/tollaven/tollaven.dat || fail "removal took the database"
ct getent passwd tollaven >/dev/null || fail "removal took the user"
ct test -d /opt -a -d /etc/opt || fail "removal took /opt or /etc/opt"
stamp "removed"
# Installed again: both units as they were, enabled and running (the capture the administrator
# enabled too).
ct dpkg -i /root/tollaven.deb >"$work/reinstall.log" 2>&1 ||
  { cat "$work/reinstall.log"; fail "dpkg -i after dpkg -r"; }
for u in "$unit" "$capture"; do
  [ "$(ct systemctl is-enabled "$u" || true)" = enabled ] ||
    fail "$u after removal and installation: $(ct systemctl is-enabled "$u" || true), not enabled"
  wait_for 60 "$u active after removal and installation" state_is active "$u" || true
done
stamp "installed again: both units enabled and active"
ct dpkg -r tollaven >"$work/remove.log" 2>&1 || { cat "$work/remove.log"; fail "dpkg -r"; }
ct dpkg -P tollaven >"$work/purge.log" 2>&1 || { cat "$work/purge.log"; fail "dpkg -P"; }
if grep -Eiv '^(\(Reading database|Removing tollaven|Purging configuration files for tollaven)' \
    "$work/purge.log" | grep -q .; then
  fail "the purge said more than dpkg does: $(cat "$work/purge.log")"
fi
ct test -e /var/lib/tollaven && fail "purge left /var/lib/tollaven"
ct test -e /etc/opt/tollaven && fail "purge left /etc/opt/tollaven"
ct test -e /opt/tollaven && fail "purge left /opt/tollaven"
ct getent passwd tollaven >/dev/null && fail "purge left the user tollaven"
ct getent group tollaven >/dev/null && fail "purge left the group tollaven"
# /opt stays; dpkg itself removes an empty /etc/opt after the package's last script.
ct test -d /opt || fail "purge took /opt"
ct id -nG capture | grep -qw tollaven && fail "capture is still in the group tollaven"
stamp "removed and purged"

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed; the journal of the service:" >&2
  ct journalctl -q --no-pager -u "$unit" -t VantresoTollavenService | tail -40 >&2 || true
  echo "the journal of the capture:" >&2
  ct journalctl -q --no-pager -u "$capture" -t VantresoTollavenCapture | tail -20 >&2 || true
  exit 1
fi
stamp "booted test passed"
