#!/bin/sh
# Manual check, not run by CTest (it needs root, debootstrap and the Debian
# mirror, and takes minutes): installs the package with apt into a fresh
# minimal Debian 12 tree and runs the programs there.
# Usage: fresh_install.sh ZEB_DEB [WORK_DIR]
set -eu
deb=$(realpath "${1:?usage: fresh_install.sh ZEB_DEB [WORK_DIR]}")
work=${2:-$(mktemp -d "${TMPDIR:-/tmp}/zebfresh.XXXXXX")}
root="$work/root"
[ "$(id -u)" -eq 0 ] || { echo "run as root" >&2; exit 2; }
command -v debootstrap >/dev/null || { echo "install debootstrap first" >&2; exit 2; }

[ -x "$root/usr/bin/apt-get" ] ||
  debootstrap --variant=minbase bookworm "$root" http://deb.debian.org/debian >"$work/debootstrap.log"
cp /etc/resolv.conf "$root/etc/resolv.conf"
cp "$deb" "$root/tmp/zeb.deb"
mount -t proc proc "$root/proc"
trap 'umount "$root/proc"' EXIT
chroot "$root" sh -ec '
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends /tmp/zeb.deb
  zebdemo /tmp/demo
  zebscan --config /tmp/demo/zeb.ctl
  zebimport --help >/dev/null
  cd /tmp/demo && QT_QPA_PLATFORM=offscreen timeout 3 zeb || [ $? -eq 124 ]
'
echo "zeb installs and runs on a fresh Debian 12 tree in $root"
