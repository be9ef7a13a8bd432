#!/usr/bin/env bash
# install_cycle.sh WORK UNPACKED VERSION DEB...
# Installs, upgrades and purges the packages with dpkg in a root of its own (WORK/root with
# its own dpkg database; the maintainer scripts run outside a chroot with DPKG_ROOT set), so
# the machine's own packages are never touched. The previous release is rebuilt from UNPACKED
# (the new packages' files, all of them) in its old layout: one package orbimux 0.1.0 with
# devmgr in /usr/bin, its page in section 1, the SDK's guide in orbimux's doc folder and the
# library's 0.1.0 file. Checks: the upgrade leaves no file of the old layout, the installed
# files are the packages' own (plus what postinst makes), and purge leaves nothing but the
# system user in etc/.
set -u
work=$1 unpacked=$2 version=$3
shift 3
fail() { echo "FAIL: $*" >&2; exit 1; }
root=$work/root
mkdir -p "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/triggers"
touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
mkdir -p "$root/etc" # where sysusers writes the system user
# Dependencies (libc, Qt) are the machine's, not in this database.
dpkg_() {
  dpkg --root="$root" --log="$work/dpkg.log" --force-script-chrootless --force-depends \
    --force-unsafe-io "$@" >>"$work/dpkg.out" 2>&1 || { cat "$work/dpkg.out" >&2; return 1; }
}
installed() { (cd "$root" && find . ! -type d ! -path './var/lib/dpkg/*' | sed 's/^\.//' | sort); }

# The previous release.
old=$work/old
cp -a "$unpacked" "$old"
mkdir -p "$old/usr/bin" "$old/usr/share/man/man1" "$old/DEBIAN"
mv "$old/usr/lib/orbimux/devmgr" "$old/usr/bin/devmgr"
zcat "$old/usr/share/man/man8/devmgr.8.gz" | gzip -9n >"$old/usr/share/man/man1/devmgr.1.gz"
rm -r "$old/usr/share/man/man8"
mv "$old/usr/share/doc/orbimux-dev/plugin-sdk" "$old/usr/share/doc/orbimux/"
rm -rf "$old/usr/share/doc/liborbimux-platform0" "$old/usr/share/doc/orbimux-dev" \
  "$old/usr/share/doc/orbimux-tools" "$old/usr/share/lintian"
library=$(cd "$old/usr/lib" && ls liborbimux-platform.so.0.*)
mv "$old/usr/lib/$library" "$old/usr/lib/liborbimux-platform.so.0.1.0"
ln -sf liborbimux-platform.so.0.1.0 "$old/usr/lib/liborbimux-platform.so.0"
cat >"$old/DEBIAN/control" <<CONTROL
Package: orbimux
Version: 0.1.0
Architecture: $(dpkg --print-architecture)
Maintainer: Orbimux team <team@orbimux.invalid>
Section: utils
Priority: optional
Description: GPS serial port multiplexer with a virtual port
 The release before the split into four packages.
CONTROL
echo "activate-noawait ldconfig" >"$old/DEBIAN/triggers"
dpkg-deb --root-owner-group -Zgzip --build "$old" "$work/orbimux_0.1.0.deb" >/dev/null ||
  fail "building the previous package"

dpkg_ -i "$work/orbimux_0.1.0.deb" || fail "installing 0.1.0"
[ -x "$root/usr/bin/devmgr" ] || fail "0.1.0 has no /usr/bin/devmgr"

# The upgrade: the four packages at once over 0.1.0.
dpkg_ -i "$@" || fail "upgrading to $version"
for package in orbimux liborbimux-platform0 orbimux-dev orbimux-tools; do
  state=$(dpkg-query --admindir="$root/var/lib/dpkg" -W -f '${db:Status-Abbrev}${Version}' "$package")
  [ "$state" = "ii $version" ] || fail "$package after the upgrade: $state"
done
if command -v systemd-sysusers >/dev/null && command -v systemd-tmpfiles >/dev/null; then
  grep -q '^orbimux:' "$root/etc/passwd" || fail "postinst made no system user"
  [ -d "$root/var/lib/orbimux" ] || fail "postinst made no /var/lib/orbimux"
  echo "ours" >"$root/var/lib/orbimux/registry.db" # the service's state, which purge takes
fi
expected=$(for deb in "$@"; do dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$'; done |
  sed 's/^\.//' | sort)
diff <(echo "$expected") <(installed | grep -Ev '^/(etc|var/lib/orbimux|run)/') ||
  fail "after the upgrade the installed files are not the packages' (< packages, > installed)"

# Purge: nothing left but the system user (etc/passwd, group and their shadows, from
# sysusers, with its lock), which Debian keeps, and the root's own folders.
dpkg_ --purge orbimux-tools orbimux-dev orbimux liborbimux-platform0 || fail "purge"
left=$(installed | grep -Ev '^/etc/(passwd|group|shadow|gshadow|\.pwd\.lock)-?$')
[ -z "$left" ] || fail "purge left: $left"
[ -z "$(cd "$root" && find . -mindepth 1 -type d ! -path './var/lib/dpkg*' ! -path ./var/lib \
  ! -path ./var ! -path ./etc ! -path ./run | head -1)" ] || fail "purge left folders: $(cd "$root" && find . -type d)"
echo "installed 0.1.0, upgraded to $version, purged: nothing left behind"
