#!/usr/bin/env bash
# The README's two commands on a machine that has nothing yet: a fresh
# Debian 12 root made by debootstrap (bookworm only, nothing from
# backports), a clean clone of this checkout's last commit in it, then
# scripts/run.sh (headless: it saves a screenshot) and scripts/test.sh run
# inside it as root, through chroot. Run it before a release; it needs root
# on the host and about 10 GB in the root's folder.
#   scripts/fresh-bookworm.sh [ROOT]     (default: a new folder in /var/tmp)
# The root is kept afterwards (its build logs, the screenshot); remove it
# with rm -rf once the script has ended. QIR_DEBIAN_MIRROR names the mirror
# (default: Debian's own, as apt has it here); QIR_BUILD_WINDOWS_QT is
# passed on to scripts/test.sh. The scripts inside use every core the root
# sees: `taskset -c 0-5 scripts/fresh-bookworm.sh` gives them six.
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD

say() { echo "fresh-bookworm: $*"; }
die() { echo "fresh-bookworm: $*" >&2; exit 1; }

[ "$(id -u)" -eq 0 ] || die "needs root (debootstrap, mount and chroot)"
command -v debootstrap >/dev/null || die "debootstrap not installed (scripts/deps.sh installs it)"
command -v git >/dev/null || die "git not installed"
mirror=${QIR_DEBIAN_MIRROR:-http://deb.debian.org/debian}
root=${1:-$(mktemp -d /var/tmp/qir-fresh-bookworm.XXXXXX)}
mkdir -p "$root"
[ -z "$(ls -A "$root")" ] || die "$root is not empty: a fresh root needs an empty folder"
root=$(cd "$root" && pwd)

# Every mount is undone on every way out, the last one first.
mounted=()
unmount_all() {
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount "${mounted[i]}" 2>/dev/null || umount -l "${mounted[i]}" ||
      echo "fresh-bookworm: could not unmount ${mounted[i]}" >&2
  done
  mounted=()
}
trap unmount_all EXIT
mount_in() {  # TARGET MOUNT-ARGUMENTS...
  local target=$root$1
  shift
  mkdir -p "$target"
  mount "$@" "$target"
  mounted+=("$target")
}

started=$(date +%s)
elapsed() { local s=$(($(date +%s) - $1)); printf '%d min %02d s' $((s / 60)) $((s % 60)); }

say "debootstrap bookworm from $mirror into $root"
t=$(date +%s)
debootstrap bookworm "$root" "$mirror" >"$root.debootstrap.log" 2>&1 ||
  { tail -n 20 "$root.debootstrap.log" >&2; die "debootstrap failed (log: $root.debootstrap.log)"; }
say "debootstrap took $(elapsed "$t")"

# The checkout as committed: no build folder, no local changes, no caches.
git clone -q --no-hardlinks "$src" "$root/root/qir"
say "cloned $(git -C "$root/root/qir" log -1 --format='%h %s')"
cp /etc/resolv.conf "$root/etc/resolv.conf"
# What Debian's installer lists: the release, its updates and the security
# archive; no backports.
cat >"$root/etc/apt/sources.list" <<LIST
deb $mirror bookworm main
deb $mirror bookworm-updates main
deb http://deb.debian.org/debian-security bookworm-security main
LIST

mount_in /proc -t proc proc
mount_in /sys --bind /sys
mount_in /dev --bind /dev
mount_in /dev/pts --bind /dev/pts
mount_in /dev/shm -t tmpfs -o mode=1777 shm

# A plain login's environment: no display, nothing of this shell's.
inside() {  # COMMAND...
  chroot "$root" /usr/bin/env -i HOME=/root USER=root LOGNAME=root TERM=dumb LANG=C.UTF-8 \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    ${QIR_BUILD_WINDOWS_QT:+QIR_BUILD_WINDOWS_QT=$QIR_BUILD_WINDOWS_QT} "$@"
}

status=0
for command in scripts/run.sh scripts/test.sh; do
  log=$root/root/$(basename "$command" .sh).log
  say "$command (log: $log)"
  t=$(date +%s)
  if inside bash -c "cd /root/qir && $command" >"$log" 2>&1; then
    say "$command passed in $(elapsed "$t")"
  else
    status=$?
    tail -n 30 "$log" >&2
    say "$command FAILED (exit $status) after $(elapsed "$t")"
    break
  fi
done
[ $status -ne 0 ] || ls "$root"/root/qir/build/*.png 2>/dev/null | sed 's/^/fresh-bookworm: screenshot /'
say "all of it took $(elapsed "$started"); the root stays in $root"
exit $status
