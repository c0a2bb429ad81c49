#!/usr/bin/env bash
# Tries the README's two commands as a new user would: on a fresh minimal Debian 12 root
# (debootstrap --variant=minbase, with git and nothing else), as root, with a clean environment
# (env -i: no LANG, only PATH and HOME). It is run by hand, not by the test command; it takes
# as long as a first run of scripts/test.sh on a new machine, plus the bootstrap.
#
# Usage: scripts/fresh-check.sh [WORK_DIR]
# The root is made in WORK_DIR (default: a new temporary folder), from the Debian archive that
# this machine's APT sources name. The checkout (its tracked files and the untracked ones that
# are not ignored, as they are in the working tree) is copied to /src in the root. Prints the
# exit status and the time of each command, and keeps each command's output in WORK_DIR.
# Needs root and debootstrap (installed when missing).
set -euo pipefail
export LC_ALL=C

here=$(cd "$(dirname "$0")/.." && pwd)
[ "$(id -u)" -eq 0 ] || { echo "fresh-check.sh runs as root only" >&2; exit 1; }

if ! command -v debootstrap >/dev/null; then
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq debootstrap >/dev/null
fi

# The machine's Debian archive, and the security archive beside it when there is one.
mirror=$("$here/scripts/debian-archive.sh" bookworm || true)
security=$("$here/scripts/debian-archive.sh" bookworm-security || true)
[ -n "$mirror" ] || { echo "no source of the suite bookworm in this machine's APT sources" >&2; exit 1; }

work=${1:-$(mktemp -d "${TMPDIR:-/tmp}/tollaven-fresh.XXXXXX")}
mkdir -p "$work"
work=$(cd "$work" && pwd)
root=$work/root
echo "fresh-check: root $root, from the machine's Debian archive"

start=$(date +%s)
if [ ! -x "$root/usr/bin/git" ]; then
  rm -rf "$root"
  debootstrap --variant=minbase --include=git bookworm "$root" "$mirror" >"$work/debootstrap.log" 2>&1 ||
    { tail -20 "$work/debootstrap.log" >&2; echo "debootstrap failed" >&2; exit 1; }
fi
{
  echo "deb $mirror bookworm main"
  echo "deb $mirror bookworm-updates main"
  [ -z "$security" ] || echo "deb $security bookworm-security main"
} >"$root/etc/apt/sources.list"
cp -L /etc/resolv.conf "$root/etc/resolv.conf"
echo "fresh-check: minbase root ready in $(( $(date +%s) - start )) s"

# The checkout as it is in the working tree, without the build folders and other ignored files.
rm -rf "$root/src"
mkdir -p "$root/src"
(cd "$here" && git ls-files -z --cached --others --exclude-standard |
   xargs -0 -r sh -c 'for f; do [ -e "$f" ] || [ -L "$f" ] && printf "%s\0" "$f"; done' sh |
   tar --null -T - -cf -) | tar -C "$root/src" -xf -
(cd "$root/src" && git init -q && git add -A && \
   git -c user.name=fresh -c user.email=fresh@invalid commit -qm checkout)

# Runs one command in the root, in a mount and process namespace of its own (so that nothing it
# mounts stays behind), with /proc, /sys and /dev of the machine.
in_root() {
  unshare --mount --pid --fork --propagation private sh -c '
    root=$1; shift
    # The root a mount point of its own, as on a machine, so that systemd-nspawn works inside.
    mount --bind "$root" "$root"
    mount -t proc proc "$root/proc"
    mount --rbind /sys "$root/sys"
    mount --rbind /dev "$root/dev"
    mount -t tmpfs -o mode=1777 tmpfs "$root/dev/shm"
    mount -t tmpfs -o mode=755 tmpfs "$root/run"
    exec chroot "$root" env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
      sh -c "cd /src && exec \"\$@\"" sh "$@"' sh "$root" "$@"
}

status=0
for cmd in scripts/example.sh scripts/test.sh; do
  log="$work/$(basename "$cmd" .sh).log"
  t0=$(date +%s)
  rc=0
  in_root "$cmd" >"$log" 2>&1 || rc=$?
  t=$(( $(date +%s) - t0 ))
  printf '%-20s exit status %d, %d min %02d s (output: %s)\n' "$cmd" "$rc" $((t / 60)) $((t % 60)) "$log"
  if [ "$rc" -ne 0 ]; then
    status=1
    tail -25 "$log" | sed 's/^/    /'
  fi
done
exit "$status"
