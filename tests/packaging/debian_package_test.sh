#!/usr/bin/env bash
# debian_package_test.sh BUILD_DIR SOURCE_DIR VERSION
# Builds the packages with CPack into a temporary folder and runs lintian on them (no error,
# no warning that an overrides file of packaging/lintian/ does not keep with its reason).
# Unpacks each with dpkg -x and checks what it holds, then runs from their tree alone:
# orbimux --version, devctl --help, a plug-in folder of the user's, the headless demo with a
# client of the virtual port, and the service's way: orbimux --headless with no display, from
# a configuration file that names a pty receiver and a pty bridge (COM7 and the bridge carry
# its sentences; a bad line is refused with its number). As root, install_cycle.sh then
# installs, upgrades and purges them in a dpkg root of its own.
set -u
build=$1 source=$2 version=$3
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
demo_pid="" service_pid="" sim_pid=""
cleanup() {
  [ -n "$demo_pid" ] && kill -TERM "$demo_pid" 2>/dev/null && wait "$demo_pid" 2>/dev/null
  [ -n "$service_pid" ] && kill -TERM "$service_pid" 2>/dev/null && wait "$service_pid" 2>/dev/null
  [ -n "$sim_pid" ] && kill -TERM "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  ORBIMUX_DEVICE_ROOT=$work/service "$work/root/usr/bin/devctl" stop >/dev/null 2>&1
  ORBIMUX_DEVICE_ROOT=$work/device "$work/root/usr/bin/devctl" stop >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack"; }
arch=$(dpkg --print-architecture)
packages="orbimux liborbimux-platform0 orbimux-dev orbimux-tools"
debs=()
for package in $packages; do
  deb=$work/out/${package}_${version}_$arch.deb
  [ -f "$deb" ] || fail "no ${package}_${version}_$arch.deb in $(ls "$work/out")"
  debs+=("$deb")
done
[ "$(ls "$work/out"/*.deb | wc -l)" = 4 ] || fail "other packages: $(ls "$work/out")"

lintian --tag-display-limit 0 "${debs[@]}" >"$work/lintian.log" 2>&1
grep -v "running with root privileges" "$work/lintian.log" >&2
! grep -q "^E: " "$work/lintian.log" || fail "lintian reports errors"
! grep -q "^W: " "$work/lintian.log" || fail "lintian warnings that no override keeps"
# Each kept tag has its reason: a comment line right above it.
for overrides in "$source"/packaging/lintian/*; do
  awk '/^[^#]/ && prev !~ /^#/ { print FILENAME ": " $0; bad = 1 } { prev = $0 } END { exit bad }' \
    "$overrides" >&2 || fail "an override without its reason"
done

# What each package holds (a path per line, /usr/... as dpkg lists it).
for deb in "${debs[@]}"; do
  package=$(dpkg-deb -f "$deb" Package)
  mkdir -p "$work/pkg" && dpkg -x "$deb" "$work/pkg/$package" || fail "dpkg -x $package"
  (cd "$work/pkg/$package" && find . ! -type d | sed 's/^\.//' | sort) >"$work/$package.list"
done
holds() { grep -qx -- "$2" "$work/$1.list" || fail "$1 lacks $2"; }
lacks() { ! grep -qE -- "$2" "$work/$1.list" || fail "$1 holds $(grep -E -- "$2" "$work/$1.list" | head -1)"; }
for file in /usr/bin/orbimux /usr/bin/devctl /usr/lib/orbimux/devmgr \
            /usr/lib/orbimux/drivers/Tethrix.dll /usr/lib/orbimux/plugins/qzgpx.dll \
            /usr/share/man/man8/devmgr.8.gz /usr/share/doc/orbimux/copyright; do
  holds orbimux "$file"
done
lacks orbimux '^/usr/(include/|bin/(devmgr|gpssim|modemsim)$|lib/liborbimux-platform)'
holds liborbimux-platform0 "/usr/lib/liborbimux-platform.so.0"
lacks liborbimux-platform0 '^/usr/(bin|include)/|\.so$|^/usr/lib/orbimux/'
for file in /usr/include/orbimux/orbimux_plugin.h /usr/include/orbimux/platform/devices.h \
            /usr/lib/liborbimux-platform.so /usr/lib/pkgconfig/orbimux-plugin.pc \
            /usr/lib/cmake/Orbimux/OrbimuxConfig.cmake /usr/share/doc/orbimux-dev/copyright; do
  holds orbimux-dev "$file"
done
lacks orbimux-dev '^/usr/bin/|\.so\.0'
for file in /usr/bin/gpssim /usr/bin/modemsim /usr/share/man/man1/gpssim.1.gz; do
  holds orbimux-tools "$file"
done
duplicates=$(cat "$work"/*.list | sort | uniq -d)
[ -z "$duplicates" ] || fail "in two packages: $duplicates"
depends=$(dpkg-deb -f "$work/out/orbimux_${version}_$arch.deb" Depends)
grep -q "liborbimux-platform0 (= $version)" <<<"$depends" || fail "orbimux depends: $depends"
[ "$(dpkg-deb -f "$work/out/orbimux_${version}_$arch.deb" Recommends)" = qt6-translations-l10n ] ||
  fail "orbimux does not recommend qt6-translations-l10n"
for deb in "${debs[@]}"; do
  dpkg -x "$deb" "$work/root" || fail "dpkg -x"
done
bin=$work/root/usr/bin
unset ORBIMUX_MODULE_PATH ORBIMUX_DRIVER_PATH LD_LIBRARY_PATH
export XDG_DATA_HOME=$work/data

[ "$("$bin/orbimux" --version)" = "orbimux $version" ] || fail "orbimux --version"
"$bin/devctl" --help >"$work/help.txt" || fail "devctl --help"
grep -q "devctl cat COMn" "$work/help.txt" || fail "devctl --help prints no usage"
grep -q -- "--link PATH \[--mode 0660\] \[--group NAME\]" "$work/help.txt" || fail "devctl --help omits --group"
for program in bin/devctl lib/orbimux/devmgr bin/orbimux; do
  ldd "$work/root/usr/$program" | grep -q "liborbimux-platform.so.0 => $work/root/usr/" ||
    fail "$program does not use the unpacked library"
done

# A module in the user's plug-in folder is tried by the installed program: this one is no
# ELF object, so orbimux names it.
mkdir -p "$XDG_DATA_HOME/orbimux/plugins"
echo "not a module" >"$XDG_DATA_HOME/orbimux/plugins/qzbroken.dll"

ORBIMUX_BIN=$bin ORBIMUX_DEMO_ROOT=$work/device bash "$source/tools/demo.sh" --headless --seconds 120 \
  >"$work/demo.log" 2>&1 &
demo_pid=$!
port=""
for _ in $(seq 600); do
  port=$(sed -n 's/.*onto the virtual port COM\([0-9]\).*/\1/p' "$work/demo.log")
  [ -n "$port" ] && break
  kill -0 "$demo_pid" 2>/dev/null || break
  sleep 0.1
done
[ -n "$port" ] || { cat "$work/demo.log" >&2; fail "the demo's virtual port did not come up"; }
ORBIMUX_DEVICE_ROOT=$work/device "$bin/devctl" cat "COM$port" --seconds 4 >"$work/client.txt" ||
  fail "devctl cat COM$port"
grep -q '^\$GPRMC,.*\*[0-9A-F][0-9A-F]' "$work/client.txt" ||
  { cat "$work/demo.log" >&2; fail "the client of COM$port received no RMC"; }
kill -TERM "$demo_pid" # as Ctrl-C: the demo closes Orbimux in order
wait "$demo_pid"
status=$?
demo_pid=""
grep -q "Orbimux ended (status 0)" "$work/demo.log" && [ "$status" = 0 ] ||
  { cat "$work/demo.log" >&2; fail "the demo did not end in order (status $status)"; }
grep -q "plug-in $XDG_DATA_HOME/orbimux/plugins/qzbroken.dll not loaded: " "$work/demo.log" ||
  { cat "$work/demo.log" >&2; fail "the user's plug-in folder was not searched"; }
# The units, the system user and folders, and the configuration file's manual page ship.
for file in lib/systemd/user/orbimux.service lib/systemd/user/orbimux-devmgr.socket \
            lib/systemd/system/orbimux.service lib/systemd/system/orbimux-devmgr.service \
            lib/systemd/system/orbimux-devmgr.socket lib/sysusers.d/orbimux.conf \
            lib/tmpfiles.d/orbimux.conf share/man/man5/orbimux.conf.5.gz; do
  [ -f "$work/root/usr/$file" ] || fail "the package lacks /usr/$file"
done
grep -q "^ExecStart=/usr/bin/orbimux --headless --config /etc/orbimux/orbimux.conf$" \
  "$work/root/usr/lib/systemd/system/orbimux.service" || fail "the system service's ExecStart"
grep -q "^ExecStart=/usr/lib/orbimux/devmgr --group orbimux$" \
  "$work/root/usr/lib/systemd/system/orbimux-devmgr.service" || fail "the system devmgr's ExecStart"
grep -q "^ExecStart=/usr/lib/orbimux/devmgr$" "$work/root/usr/lib/systemd/user/orbimux-devmgr.service" ||
  fail "the user devmgr's ExecStart"

# As the service runs it: no display at all, a configuration file, a pty receiver.
(
  unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
  export ORBIMUX_DEVICE_ROOT=$work/service
  printf '[source]\nSerial = "%s"\nBaud = 9600\n[bridges.chart]\nKind = "pty"\nLink = "%s"\nMode = 0o600\n[source]\n' \
    "$work/gps0" "$work/chart0" >"$work/bad.conf"
  "$bin/orbimux" --check-config --config "$work/bad.conf" 2>"$work/bad.err"
  [ $? = 2 ] && grep -q "^orbimux: $work/bad.conf:8: " "$work/bad.err" ||
    { cat "$work/bad.err" >&2; fail "a bad line was not refused with its number"; }
  head -n 7 "$work/bad.conf" >"$work/orbimux.conf"
  "$bin/orbimux" --headless --config "$work/bad.conf" 2>/dev/null
  [ $? = 2 ] || fail "orbimux --headless started with a bad file"
) || exit 1
"$bin/gpssim" --link "$work/gps0" --rate 5 >/dev/null 2>&1 &
sim_pid=$!
(
  unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
  export ORBIMUX_DEVICE_ROOT=$work/service
  exec "$bin/orbimux" --headless --config "$work/orbimux.conf" 2>"$work/service.log"
) &
service_pid=$!
for _ in $(seq 300); do
  ORBIMUX_DEVICE_ROOT=$work/service "$bin/devctl" devices 2>/dev/null | grep -q "^COM7: *1 " && break
  sleep 0.1
done
ORBIMUX_DEVICE_ROOT=$work/service "$bin/devctl" cat COM7 --seconds 2 >"$work/com7.txt" ||
  { cat "$work/service.log" >&2; fail "devctl cat COM7 (service)"; }
grep -q '^\$GPRMC,.*\*[0-9A-F][0-9A-F]' "$work/com7.txt" ||
  { cat "$work/service.log" >&2; fail "COM7 carried no RMC of the configured receiver"; }
for _ in $(seq 100); do [ -e "$work/chart0" ] && break; sleep 0.1; done
timeout 5 head -c 2000 "$work/chart0" >"$work/chart.txt" 2>/dev/null
grep -q 'RMC,' "$work/chart.txt" || fail "the configured pty bridge carried no RMC"
kill -TERM "$service_pid"
wait "$service_pid"
status=$?
service_pid=""
[ "$status" = 0 ] || { cat "$work/service.log" >&2; fail "the service did not end in order ($status)"; }
if [ "$(id -u)" != 0 ]; then
  echo "install/upgrade/purge not checked: it needs root (dpkg installs as root)"
else
  bash "$here/install_cycle.sh" "$work/cycle" "$work/root" "$version" "${debs[@]}" ||
    fail "install, upgrade and purge"
fi
echo "packages $packages $version: lintian clean, each holds its part, run unpacked," \
  "also headless from a configuration file"
