#!/usr/bin/env bash
# The Debian package from end to end: builds it with cpack, checks its control data and its
# contents, unpacks it into a temporary tree, runs its maintainer scripts there against fake
# systemctl, deb-systemd-helper, deb-systemd-invoke and user tools, runs one pass of the
# unpacked executable as the service user over the example capture files, and removes and
# purges it again. lintian checks the package and systemd-analyze the packaged units'
# exposure. Everything happens in one temporary folder, removed at the end; the pass
# sees the tree's /var/lib in a mount namespace of its own.
#
# Usage: package_test.sh BUILD_DIR SOURCE_DIR VERSION. Needs root (ownership, setpriv, the
# mount namespace); exits with 77 (skipped) otherwise.
set -euo pipefail
export LC_ALL=C

build=$1
src=$2
version=$3
unit=VantresoTollavenService.service
capture_unit=VantresoTollavenCapture.service

skip() {
  echo "SKIPPED: $*"
  exit 77
}
failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}
# expect_eq WHAT EXPECTED ACTUAL
expect_eq() {
  if [ "$2" != "$3" ]; then
    fail "$1"
    diff <(printf '%s\n' "$2") <(printf '%s\n' "$3") >&2 || true
  fi
}

[ "$(id -u)" -eq 0 ] || skip "the package test runs as root only"
for tool in cpack dpkg-deb dpkg sqlite3 setpriv setfacl getfacl lintian; do
  command -v "$tool" >/dev/null || skip "$tool is missing"
done

# What of the host the test could touch; it must look the same at the end.
host_state() {
  for p in /opt /etc/opt /opt/tollaven /etc/opt/tollaven /var/lib/tollaven; do
    [ -e "$p" ] || [ -L "$p" ] && echo "present $p" || echo "absent $p"
  done
  for u in "$unit" "$capture_unit"; do
    for p in /lib/systemd/system/$u /etc/systemd/system/$u \
             /etc/systemd/system/multi-user.target.wants/$u \
             /var/lib/systemd/deb-systemd-helper-enabled/$u.dsh-also; do
      [ -e "$p" ] || [ -L "$p" ] && echo "present $p" || echo "absent $p"
    done
  done
  getent passwd tollaven || echo "no user tollaven"
  getent group tollaven || echo "no group tollaven"
}
host_before=$(host_state)

work=$(mktemp -d "${TMPDIR:-/tmp}/tollaven-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"  # the service user reaches the tree and the event log through it

# An id that no user or group of the host has, for the fake service user.
fake_id=64123
while getent passwd "$fake_id" >/dev/null || getent group "$fake_id" >/dev/null; do
  fake_id=$((fake_id - 1))
done
owner="$fake_id:$fake_id"

# --- The package -----------------------------------------------------------------------------
arch=$(dpkg --print-architecture)
deb="$work/out/tollaven_${version}_${arch}.deb"
if ! (cd "$build" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out") \
    >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log" >&2
  echo "FAILED: cpack" >&2
  exit 1
fi
[ -f "$deb" ] || { ls "$work/out" >&2; echo "FAILED: no $deb" >&2; exit 1; }
echo "package: $(basename "$deb"), $(stat -c %s "$deb") bytes"
dpkg-deb -c "$deb"

expect_eq "Package" tollaven "$(dpkg-deb -f "$deb" Package)"
expect_eq "Version, the project's" "$version" "$(dpkg-deb -f "$deb" Version)"
expect_eq "Architecture" "$arch" "$(dpkg-deb -f "$deb" Architecture)"
depends=$(dpkg-deb -f "$deb" Depends)
for dep in libsqlite3-0 libpcre2-8-0 libsystemd0 sqlite3 adduser acl; do
  grep -Eq "(^|, )$dep( |,|$)" <<<"$depends" || fail "Depends lacks $dep: $depends"
done

dpkg-deb -e "$deb" "$work/control"
expect_eq "conffiles" "/etc/opt/tollaven/tollavensvc.ini" "$(cat "$work/control/conffiles")"
for script in preinst postinst prerm postrm; do
  [ -x "$work/control/$script" ] || fail "$script is missing or not executable"
done

# Every file and link (folders aside) with its mode and owner.
expect_eq "contents" \
"-rw-r--r-- root/root ./etc/opt/tollaven/tollavensvc.ini
-rw-r--r-- root/root ./lib/systemd/system/$capture_unit
-rw-r--r-- root/root ./lib/systemd/system/$unit
lrwxrwxrwx root/root ./opt/tollaven/data -> /var/lib/tollaven/data
-rw-r--r-- root/root ./opt/tollaven/schema/tollaven.sql
-rwxr-xr-x root/root ./opt/tollaven/tollavencap
-rwxr-xr-x root/root ./opt/tollaven/tollavensvc
lrwxrwxrwx root/root ./opt/tollaven/tollavensvc.ini -> /etc/opt/tollaven/tollavensvc.ini
lrwxrwxrwx root/root ./usr/sbin/tollavencap -> /opt/tollaven/tollavencap
lrwxrwxrwx root/root ./usr/sbin/tollavensvc -> /opt/tollaven/tollavensvc
-rw-r--r-- root/root ./usr/share/doc/tollaven/README.md.gz
-rw-r--r-- root/root ./usr/share/doc/tollaven/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/tollaven/copyright
-rw-r--r-- root/root ./usr/share/lintian/overrides/tollaven
-rw-r--r-- root/root ./usr/share/man/man8/tollavencap.8.gz
-rw-r--r-- root/root ./usr/share/man/man8/tollavensvc.8.gz" \
  "$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { $3 = $4 = $5 = ""; print }' | tr -s ' ' | sort -k3)"
expect_eq "folders, owned by root and writable by root only" "" \
  "$(dpkg-deb -c "$deb" | awk '$1 ~ /^d/ && ($1 != "drwxr-xr-x" || $2 != "root/root")')"

# lintian: no error and no warning; the overrides (each with its reason) are the package's own.
lintian --no-tag-display-limit "$deb" >"$work/lintian.log" 2>&1 || true
expect_eq "lintian's errors and warnings" "" "$(grep -E '^[EW]: ' "$work/lintian.log" || true)"
grep -E '^[EWIXP]: |^N: [0-9]+ hint' "$work/lintian.log" | sed 's/^/lintian: /' || true

tree="$work/root"
dpkg-deb -x "$deb" "$tree"
cmp -s "$tree/etc/opt/tollaven/tollavensvc.ini" "$src/packaging/tollavensvc.ini" || fail "packaged INI"
gzip -dc "$tree/usr/share/doc/tollaven/changelog.gz" | cmp -s - "$src/packaging/debian/changelog" ||
  fail "compressed changelog"
expect_eq "the changelog's version, the project's" "tollaven ($version)" \
  "$(gzip -dc "$tree/usr/share/doc/tollaven/changelog.gz" | head -1 | cut -d' ' -f1-2)"
grep -qx "## $version" "$src/CHANGELOG.md" || fail "CHANGELOG.md has no section ## $version"
grep -qx 'License: Apache-2.0' "$tree/usr/share/doc/tollaven/copyright" || fail "copyright's licence"
# A release build (not the sanitizers' debug build): the build folder and the source tree
# leave no trace in the executables, and they have Debian's hardening.
cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
release=no
if [[ "$(cache_value CMAKE_BUILD_TYPE)" =~ ^(Release|RelWithDebInfo|MinSizeRel)$ ]] &&
   [ "$(cache_value TOLLAVEN_SANITIZE)" != ON ]; then
  release=yes
fi
[ "$release" = yes ] || echo "note: not a release build; its paths and hardening are not checked"
for exe in tollavensvc tollavencap; do
  [ "$release" = no ] || for folder in "$(cd "$build" && pwd -P)" "$(cd "$src" && pwd -P)"; do
    if grep -aqF "$folder/" "$tree/opt/tollaven/$exe"; then
      fail "$exe holds the path $folder"
    fi
  done
  # Debian's hardening: relro, bindnow, the stack protector and fortified functions.
  if [ "$release" = yes ] && command -v readelf >/dev/null; then
    readelf -dlW --dyn-syms "$tree/opt/tollaven/$exe" >"$work/readelf.txt"
    grep -q 'BIND_NOW' "$work/readelf.txt" || fail "$exe lacks bindnow"
    grep -q 'GNU_RELRO' "$work/readelf.txt" || fail "$exe lacks relro"
    grep -q '__stack_chk_fail' "$work/readelf.txt" || fail "$exe lacks the stack protector"
    grep -Eq '__[a-z]+_chk@' "$work/readelf.txt" || fail "$exe has no fortified function"
  fi
  expect_eq "$exe --version from the tree" "$exe $version" "$("$tree/opt/tollaven/$exe" --version)"
done
cmp -s "$tree/opt/tollaven/schema/tollaven.sql" "$src/schema/tollaven.sql" || fail "schema"
gzip -dc "$tree/usr/share/doc/tollaven/README.md.gz" | cmp -s - "$src/README.md" || fail "README"
for page in tollavensvc tollavencap; do
  gzip -dc "$tree/usr/share/man/man8/$page.8.gz" | cmp -s - "$src/docs/$page.8" ||
    fail "compressed manual page $page.8"
  grep -Eq "^\.TH ${page^^} 8 \"[0-9]{4}-[0-9]{2}-[0-9]{2}\" \"Tollaven $version\" " \
    "$src/docs/$page.8" || fail "$page.8's .TH line lacks the date or the version $version"
done

# The settings tables: every key that either program reads (as the code names it) has its row
# in the README's tables, with its default, and its entry in its manual page's SETTINGS.
setting_keys() {
  grep -ohE 'kIniSection, "[A-Za-z0-9]+"' "$src"/src/service/*.cc | sed 's/.*"\(.*\)"/\1/'
}
capture_keys() {
  grep -ohE '(number|\.(Has|Parsed|Fail))\("[A-Za-z0-9]+"' "$src/src/capture/capture_settings.cc" |
    sed 's/.*("\(.*\)"/\1/'
}
# The lines of a manual page's section.
man_section() { awk -v s=".SH $2" '$0 == s { on = 1; next } /^\.SH / { on = 0 } on' "$1"; }
check_keys() {
  local page=$1 keys section rows
  shift
  keys=$("$@" | sort -u)
  # Read whole first: grep -q ends early, which pipefail would count against the reader.
  section=$(man_section "$src/docs/$page" SETTINGS)
  rows=$(grep -E '^\| `' "$src/README.md")
  [ "$(wc -l <<<"$keys")" -ge 8 ] || fail "$page: too few keys found in the code: $keys"
  for key in $keys; do
    grep -qF "\`$key\`" <<<"$rows" ||
      fail "the README has no table row for $key"
    grep -E "^\| ([^|]*, )?\`$key\`" <<<"$rows" | awk -F'|' 'NF < 5 || $3 ~ /^ *$/ { bad = 1 }
      END { exit bad }' || fail "the README's row for $key gives no default"
    grep -qE "^\.(B|BR|TP) (.*[ \"])?$key([ \"]|\$)" <<<"$section" ||
      fail "$page's SETTINGS has no entry for $key"
  done
}
check_keys tollavensvc.8 setting_keys
check_keys tollavencap.8 capture_keys

# The packaged INI file is the example's, with the database and the backup folder moved to
# the one folder the service may write, and the reject folder out of the data folder.
settings() {
  grep -v -e '^;' -e '^$' -e '^ConnectionString=' -e '^BackupFolder=' -e '^RejectFolder=' \
    -e '^MetricsFile=' -e '^BackupDays=' "$1"
}
expect_eq "packaged INI keys beside the example's" "$(settings "$src/examples/tollavensvc.ini")" \
  "$(settings "$tree/etc/opt/tollaven/tollavensvc.ini")"
grep -qx 'ConnectionString=Driver=SQLite3 ODBC Driver;Database=/var/lib/tollaven/tollaven.dat;.*' \
  "$tree/etc/opt/tollaven/tollavensvc.ini" || fail "packaged ConnectionString"
grep -qx 'BackupFolder=/var/lib/tollaven/backup' "$tree/etc/opt/tollaven/tollavensvc.ini" ||
  fail "packaged BackupFolder"
grep -qx 'RejectFolder=/var/lib/tollaven/rejected' "$tree/etc/opt/tollaven/tollavensvc.ini" ||
  fail "packaged RejectFolder"
grep -qx 'BackupDays=90' "$tree/etc/opt/tollaven/tollavensvc.ini" || fail "packaged BackupDays"
grep -qx 'MetricsFile=/var/lib/tollaven/metrics/tollaven.prom' \
  "$tree/etc/opt/tollaven/tollavensvc.ini" || fail "packaged MetricsFile"

# --- Fake tools ------------------------------------------------------------------------------
fake="$work/fake"
mkdir -p "$fake/users"
: >"$fake/users/passwd"
: >"$fake/users/group"
# shellcheck disable=SC2016  # expanded by the fakes, not here
log='echo "$(basename "$0") $*" >>"$FAKE_DIR/calls"'
# The units named in FAKE_ACTIVE are active; those in FAKE_WAS_ENABLED were enabled (by
# default both: the real helper answers so for a unit it has no state of), those in
# FAKE_INSTALLED have the helper's state file (by default none).
# shellcheck disable=SC2016  # expanded by the fakes, not here
listed='for u; do :; done; case " $1 " in *" $u "*) exit 0 ;; esac; exit 1'
cat >"$fake/systemctl" <<EOF
#!/bin/sh
$log
case "\$*" in *is-active*) set -- "\${FAKE_ACTIVE:-}" "\$@"; $listed ;; esac
exit 0
EOF
cat >"$fake/deb-systemd-helper" <<EOF
#!/bin/sh
$log
case "\$*" in
  *was-enabled*) set -- "\${FAKE_WAS_ENABLED-$unit $capture_unit}" "\$@"; $listed ;;
  *debian-installed*) set -- "\${FAKE_INSTALLED:-}" "\$@"; $listed ;;
esac
exit 0
EOF
cat >"$fake/deb-systemd-invoke" <<EOF
#!/bin/sh
$log
EOF
cat >"$fake/getent" <<EOF
#!/bin/sh
$log
grep "^\$2:" "\$FAKE_DIR/users/\$1" || exit 2
EOF
cat >"$fake/adduser" <<EOF
#!/bin/sh
$log
for name; do :; done
echo "\$name:x:$fake_id:$fake_id:Vantreso Tollaven Service:/var/lib/tollaven:/usr/sbin/nologin" \
  >>"\$FAKE_DIR/users/passwd"
case " \$* " in *" --group "*) echo "\$name:x:$fake_id:" >>"\$FAKE_DIR/users/group" ;; esac
EOF
cat >"$fake/deluser" <<EOF
#!/bin/sh
$log
for name; do :; done
grep -v "^\$name:" "\$FAKE_DIR/users/passwd" >"\$FAKE_DIR/users/passwd.new" || true
mv "\$FAKE_DIR/users/passwd.new" "\$FAKE_DIR/users/passwd"
EOF
cat >"$fake/groupdel" <<EOF
#!/bin/sh
$log
for name; do :; done
grep -v "^\$name:" "\$FAKE_DIR/users/group" >"\$FAKE_DIR/users/group.new" || true
mv "\$FAKE_DIR/users/group.new" "\$FAKE_DIR/users/group"
EOF
chmod +x "$fake"/*

# Runs a maintainer script of the package against the tree; its calls of the fakes land in
# $fake/calls, emptied first.
script() {
  local name=$1
  shift
  : >"$fake/calls"
  env DPKG_ROOT="$tree" PATH="$fake:$PATH" FAKE_DIR="$fake" DPKG_MAINTSCRIPT_PACKAGE=tollaven \
    DPKG_MAINTSCRIPT_NAME="$name" "$work/control/$name" "$@"
}
calls() { cat "$fake/calls"; }

# --- The units -------------------------------------------------------------------------------
mkdir -p "$work/from-build/units"
for exe in tollavensvc tollavencap; do
  cp "$build/$exe" "$work/from-build/"
  TOLLAVEN_UNIT_DIR="$work/from-build/units" TOLLAVEN_SYSTEMCTL="$fake/systemctl" FAKE_DIR="$fake" \
    TOLLAVEN_EVENT_LOG="$work/from-build/events.jsonl" "$work/from-build/$exe" --install \
    >/dev/null || fail "$exe --install from the build"
done

# Each packaged unit and the one its program's "--install" writes come from one template: the
# packaged unit has the lines of the other in the same order, and adds the user and the
# hardening, nothing else.
unit_lines() { grep -v -e '^#' -e '^ExecStart=' "$1"; }
# check_unit UNIT EXECUTABLE ADDED_LINES REQUIRED_LINE...
check_unit() {
  local u=$1 exe=$2 added=$3
  shift 3
  local packaged="$tree/lib/systemd/system/$u" installed="$work/from-build/units/$u"
  expect_eq "packaged $u beside the one \"$exe --install\" writes" "$added" \
    "$(diff --unchanged-line-format= --old-line-format='-%L' --new-line-format='+%L' \
         <(unit_lines "$installed") <(unit_lines "$packaged") || true)"
  expect_eq "packaged $u's ExecStart" "ExecStart=/opt/tollaven/$exe" \
    "$(grep '^ExecStart=' "$packaged")"
  for line in Type=notify Restart=on-failure NoNewPrivileges=yes PrivateTmp=yes \
              WantedBy=multi-user.target "Documentation=man:$exe(8)" \
              'RestartPreventExitStatus=64 78' UMask=0007 User=tollaven \
              'SystemCallFilter=@system-service' "$@"; do
    grep -qxF "$line" "$packaged" || fail "packaged $u lacks $line"
  done
  # systemd's own start limit, which counts every start, also those by hand.
  ! grep -q '^StartLimit' "$packaged" || fail "packaged $u sets a start limit of its own"
}
state_hardening="+ProtectSystem=strict
+ProtectHome=yes
+StateDirectory=tollaven
+StateDirectoryMode=0751"
check_unit "$unit" tollavensvc "$state_hardening
+CapabilityBoundingSet=
+UMask=0007
+RemoveIPC=yes
+User=tollaven" TimeoutStopSec=900 RestrictAddressFamilies=AF_UNIX PrivateNetwork=yes \
  PrivateDevices=yes Alias=tollaven.service
check_unit "$capture_unit" tollavencap "$state_hardening
+SupplementaryGroups=dialout
+CapabilityBoundingSet=
+UMask=0007
+RemoveIPC=yes
+User=tollaven" WatchdogSec=60 'RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6' \
  DevicePolicy=closed MemoryDenyWriteExecute=yes Alias=tollavencap.service
# It would silently take away the JIT of the service's regular expressions.
! grep -q '^MemoryDenyWriteExecute=' "$tree/lib/systemd/system/$unit" \
  "$work/from-build/units/$unit" || fail "a unit of the service sets MemoryDenyWriteExecute"
# The capture listens, connects and opens serial ports: no setting may take that away.
! grep -Eq '^(PrivateNetwork|IPAddressDeny|PrivateDevices)=' \
  "$tree/lib/systemd/system/$capture_unit" ||
  fail "the packaged capture unit cuts off the network or the devices"
# Nor may it write the system's /dev/shm, whose files would outlive it; a hang-up reloads it.
for line in PrivateIPC=yes InaccessiblePaths=-/dev/shm 'ExecReload=kill -HUP $MAINPID'; do
  grep -qxF "$line" "$tree/lib/systemd/system/$capture_unit" ||
    fail "the packaged capture unit lacks $line"
done

if command -v systemd-analyze >/dev/null; then
  mkdir -p "$work/verify"
  for u in "$unit" "$capture_unit"; do
    # The packaged unit with its command pointing into the tree, so that it exists.
    sed "s|^ExecStart=/|ExecStart=$tree/|" "$tree/lib/systemd/system/$u" >"$work/verify/$u"
    for f in "$work/verify/$u" "$work/from-build/units/$u"; do
      systemd-analyze verify --man=no "$f" >"$work/verify.log" 2>&1 ||
        { cat "$work/verify.log" >&2; fail "systemd-analyze verify $f"; }
    done
    # The packaged unit's exposure, as systemd rates it: 2.0 or less, the capture's 1.5.
    limit=2.0
    [ "$u" = "$capture_unit" ] && limit=1.5
    systemd-analyze security --offline=yes --no-pager "$work/verify/$u" >"$work/security.log" \
      2>&1 || true
    exposure=$(sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p' \
      "$work/security.log")
    echo "packaged $u's exposure (systemd-analyze security --offline=yes): ${exposure:-?}"
    if [ -z "$exposure" ] || ! awk -v e="$exposure" -v l="$limit" 'BEGIN { exit !(e <= l) }'; then
      cat "$work/security.log" >&2
      fail "packaged $u's exposure ${exposure:-unknown} is above $limit"
    fi
  done
else
  echo "note: systemd-analyze is missing; the units were not verified"
fi

# --- Installation ----------------------------------------------------------------------------
mkdir -p "$tree/var/lib" "$tree/run/systemd/system"  # a system's folders, and systemd running
state="$tree/var/lib/tollaven"

script postinst configure || fail "postinst configure"
expect_eq "postinst calls on a first installation" \
"getent passwd tollaven
getent group tollaven
adduser --system --quiet --group --home /var/lib/tollaven --no-create-home --comment Vantreso Tollaven Service tollaven
getent passwd tollaven
deb-systemd-helper unmask $unit
deb-systemd-helper --quiet was-enabled $unit
deb-systemd-helper enable $unit
deb-systemd-helper debian-installed $capture_unit
deb-systemd-helper update-state $capture_unit
systemctl --system daemon-reload
deb-systemd-invoke start $unit" "$(calls)"
expect_eq "folders and database made by postinst" \
"$owner 751 $state
$owner 750 $state/backup
$owner 2770 $state/data
$owner 755 $state/metrics
$owner 640 $state/tollaven.dat" \
  "$(find "$state" -printf '%U:%G %m %p\n' | sort -k3)"
expect_eq "staging database's tables" "cdr
export_mark
ledger
staged_files
staging_tally
staging_trunks" \
  "$(sqlite3 "$state/tollaven.dat" "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")"
expect_eq "the data folder's default ACL" \
"user::rwx
group::rwx
group:$fake_id:rwx
mask::rwx
other::---" \
  "$(getfacl --omit-header --absolute-names --numeric --default "$state/data")"
# A file that a capture process with umask 077 makes there is still the group's.
(umask 077 && : >"$state/data/umask-077.tmp")
expect_eq "mode of a file made with umask 077" "rw-rw----" \
  "$(stat -c %A "$state/data/umask-077.tmp" | cut -c2-)"
rm "$state/data/umask-077.tmp"

# --- One pass as the service user ------------------------------------------------------------
cp "$src"/examples/data/*.med "$state/data/"
events="$work/events.jsonl"
: >"$events"
chown "$owner" "$events"
opt_before=$(find "$tree/opt" -printf '%M %U %s %T@ %p\n' | sort)
# shellcheck disable=SC2016  # the positional parameters of the shell that runs it
pass='exec setpriv --reuid="$2" --regid="$2" --clear-groups env TOLLAVEN_EVENT_LOG="$3" \
  "$1/opt/tollaven/tollavensvc" --debug'
if unshare --mount true 2>/dev/null; then
  # The packaged INI file and data link as they are, with the tree's /var/lib and /etc/opt in
  # their place.
  pass_out=$(unshare --mount sh -c "mount --bind \"\$1/var/lib\" /var/lib &&
    mkdir -p /etc/opt && mount --bind \"\$1/etc/opt\" /etc/opt && $pass" \
    sh "$tree" "$fake_id" "$events" 2>"$work/pass.err") || fail "the pass: $(cat "$work/pass.err")"
else
  echo "note: no mount namespace here; the pass runs with the INI file and link moved into the tree"
  sed -i "s|/var/lib/tollaven|$state|g" "$tree/etc/opt/tollaven/tollavensvc.ini"
  ln -sfn "$state/data" "$tree/opt/tollaven/data"
  ln -sfn "$tree/etc/opt/tollaven/tollavensvc.ini" "$tree/opt/tollaven/tollavensvc.ini"
  opt_before=$(find "$tree/opt" -printf '%M %U %s %T@ %p\n' | sort)
  pass_out=$(sh -c "$pass" sh "$tree" "$fake_id" "$events" 2>"$work/pass.err") ||
    fail "the pass: $(cat "$work/pass.err")"
fi
expect_eq "the pass's summary" \
  "Pass: 3 capture files read, 14 records staged, 13 lines exported, 2 export files written, 14 rows deleted, 0 rows left staged, 0 records set aside, 0 old files removed" \
  "$pass_out"
expect_eq "entries of the pass: the start-up entry only" 1 "$(wc -l <"$events")"
grep -qF '"id": 110' "$events" || fail "start-up entry: $(cat "$events")"
grep -qF "Version:$version" "$events" || fail "start-up entry's version: $(cat "$events")"
grep -qF 'Database=/var/lib/tollaven/tollaven.dat;' "$events" ||
  grep -qF "Database=$state/tollaven.dat;" "$events" || fail "start-up entry's database"
expect_eq "the executable's folder stays as it was" "$opt_before" \
  "$(find "$tree/opt" -printf '%M %U %s %T@ %p\n' | sort)"
# The metrics, for node_exporter's user to read whatever the service's umask.
expect_eq "the metrics file's owner and mode" "$owner 644" \
  "$(stat -c '%u:%g %a' "$state/metrics/tollaven.prom" 2>&1)"
grep -qx 'tollaven_passes_total 1' "$state/metrics/tollaven.prom" ||
  fail "the metrics file: $(cat "$state/metrics/tollaven.prom")"

# The export files: one per site, CR LF after every 175-character line, and the lines of the
# end-to-end test's golden files once the group identifiers and the year are masked.
[ -f "$state/data/tollavensvc.lock" ] || fail "the service's hold of its data folder is missing"
exports=$(cd "$state/data" && ls | grep -vx tollavensvc.lock)
if ! grep -Eqx '7_[0-9]{14}\.dat' <<<"$exports" || ! grep -Eqx '12_[0-9]{14}\.dat' <<<"$exports" ||
   [ "$(wc -l <<<"$exports")" -ne 2 ]; then
  fail "data folder after the pass: $exports"
fi
for f in "$state"/data/*.dat; do
  site=$(basename "$f"); site=${site%%_*}
  [ "$(stat -c %u:%g "$f")" = "$owner" ] || fail "$f is not the service user's: $(stat -c %u:%g "$f")"
  [ "$(tail -c 2 "$f" | od -An -c | tr -d ' ')" = '\r\n' ] || fail "$f does not end with CR LF"
  masked=$(awk '
    substr($0, length($0)) != "\r" { bad = 1 }
    { sub(/\r$/, ""); if (length($0) != 175) bad = 1
      if (substr($0, 3, 36) ~ /[^ ]/) $0 = substr($0, 1, 2) "####################################" substr($0, 39)
      gsub(/[0-9][0-9][0-9][0-9]-02-14/, "YYYY-02-14"); print }
    END { exit bad }' "$f") || fail "$f has a line that is not 175 characters and CR LF"
  expect_eq "export file of site $site" "$(cat "$src/tests/e2e/golden/examples-site$site.txt")" \
    "$masked"
done
expect_eq "capture files in the backup folder" "$(cd "$src/examples/data" && ls)" \
  "$(cd "$state/backup" && ls)"
expect_eq "rows left staged" 0 "$(sqlite3 "$state/tollaven.dat" 'SELECT COUNT(*) FROM cdr')"

# --- Upgrade: the user and the database stay as they are ------------------------------------
sqlite3 "$state/tollaven.dat" "INSERT INTO cdr VALUES (9, 'N', '001', 'kept', '', '')"
chown "$owner" "$state/tollaven.dat"
cp -p "$state/tollaven.dat" "$work/database.before"
# upgrade_case NAME WAS_ENABLED EXPECTED_CALLS: an upgrade where the units in WAS_ENABLED were
# enabled; both units have the helper's state from the first installation.
upgrade_case() {
  FAKE_INSTALLED="$unit $capture_unit" FAKE_WAS_ENABLED="$2" script postinst configure "$version" ||
    fail "postinst upgrade ($1)"
  expect_eq "postinst calls on an upgrade ($1)" "$3" "$(calls)"
}
upgrade_case "the service disabled, the capture not enabled" "" \
"getent passwd tollaven
getent passwd tollaven
deb-systemd-helper unmask $unit
deb-systemd-helper --quiet was-enabled $unit
deb-systemd-helper update-state $unit
deb-systemd-helper debian-installed $capture_unit
deb-systemd-helper unmask $capture_unit
deb-systemd-helper --quiet was-enabled $capture_unit
deb-systemd-helper update-state $capture_unit
systemctl --system daemon-reload
deb-systemd-invoke restart $unit
deb-systemd-invoke try-restart $capture_unit"
upgrade_case "both enabled, the capture by the administrator" "$unit $capture_unit" \
"getent passwd tollaven
getent passwd tollaven
deb-systemd-helper unmask $unit
deb-systemd-helper --quiet was-enabled $unit
deb-systemd-helper enable $unit
deb-systemd-helper debian-installed $capture_unit
deb-systemd-helper unmask $capture_unit
deb-systemd-helper --quiet was-enabled $capture_unit
deb-systemd-helper enable $capture_unit
deb-systemd-helper update-state $capture_unit
systemctl --system daemon-reload
deb-systemd-invoke restart $unit
deb-systemd-invoke restart $capture_unit"
cmp -s "$state/tollaven.dat" "$work/database.before" || fail "postinst touched the database"

# --- Removal ---------------------------------------------------------------------------------
script prerm upgrade "$version" || fail "prerm upgrade"
expect_eq "prerm calls on an upgrade" "" "$(calls)"

# A unit that is still running after its stop keeps the package; the capture stops first.
for still_running in "$capture_unit" "$unit"; do
  if FAKE_ACTIVE=$still_running script prerm remove 2>"$work/prerm.err"; then
    fail "prerm went on although $still_running still ran"
  fi
  grep -qF "$still_running is still running" "$work/prerm.err" ||
    fail "prerm's message for $still_running: $(cat "$work/prerm.err")"
done
expect_eq "prerm calls when the service still runs" "deb-systemd-invoke stop $capture_unit
systemctl --quiet is-active $capture_unit
deb-systemd-invoke stop $unit
systemctl --quiet is-active $unit" "$(calls)"

script prerm remove || fail "prerm remove"
expect_eq "prerm calls" "deb-systemd-invoke stop $capture_unit
systemctl --quiet is-active $capture_unit
deb-systemd-invoke stop $unit
systemctl --quiet is-active $unit" "$(calls)"

# What dpkg then removes: every file and link of the package but the conffile.
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | while read -r path; do
  [ "${path#.}" = /etc/opt/tollaven/tollavensvc.ini ] || rm -f "$tree/$path"
done
# and its folders once they are empty, the system's /opt and /etc/opt among them.
dpkg-deb -c "$deb" | awk '$1 ~ /^d/ { print $6 }' | sort -r | while read -r path; do
  rmdir "$tree/$path" 2>/dev/null || true
done
[ ! -d "$tree/opt" ] || fail "/opt of the tree is not empty after the removal"
script postrm remove || fail "postrm remove"
expect_eq "postrm calls on removal: the units masked, their links and state kept" \
"systemctl --system daemon-reload
deb-systemd-helper mask $unit
deb-systemd-helper mask $capture_unit" "$(calls)"
[ -d "$tree/opt" ] && [ -d "$tree/etc/opt" ] || fail "removal left no /opt or /etc/opt"
[ -f "$tree/etc/opt/tollaven/tollavensvc.ini" ] || fail "removal took the settings"
expect_eq "data, database and user after removal" \
"$state/backup/12_20131204.med
$state/backup/7_20131204_a.med
$state/backup/7_20131204_b.med
$(ls "$state"/data/*.dat)
$state/data/tollavensvc.lock
$state/metrics/tollaven.prom
$state/tollaven.dat
$state/tollaven.status
tollaven user" \
  "$(find "$state" -type f | sort; grep -q '^tollaven:' "$fake/users/passwd" && echo tollaven user)"
cmp -s "$state/tollaven.dat" "$work/database.before" || fail "removal touched the database"

# What dpkg removes before the purge's postrm: the conffile.
rm "$tree/etc/opt/tollaven/tollavensvc.ini"
script postrm purge >"$work/purge.out" 2>&1 || fail "postrm purge"
expect_eq "postrm calls on purge" "deb-systemd-helper purge $unit
deb-systemd-helper unmask $unit
deb-systemd-helper purge $capture_unit
deb-systemd-helper unmask $capture_unit
getent passwd tollaven
deluser --system --quiet tollaven
getent group tollaven
groupdel tollaven" "$(calls)"
expect_eq "what the purge printed" "" "$(cat "$work/purge.out")"
[ -d "$tree/opt" ] || fail "purge left no /opt"
[ ! -e "$state" ] || fail "purge left $state"
expect_eq "users after purge" "" "$(cat "$fake/users/passwd" "$fake/users/group")"

expect_eq "the host as before" "$host_before" "$(host_state)"

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "package test passed"
