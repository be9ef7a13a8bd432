#!/usr/bin/env bash
# debian_package_test.sh BUILD_DIR SOURCE_DIR VERSION
# Builds the package with CPack into a temporary folder, runs lintian on it (no error; every
# warning must be one the README explains), unpacks it with dpkg -x and runs from that tree
# alone: orbimux --version, devctl --help, a plug-in folder of the user's, the headless
# demo with a client of the virtual port, and the service's way: orbimux --headless with no
# display, from a configuration file that names a pty receiver and a pty bridge (COM7 and the
# bridge carry its sentences; a bad line is refused with its number).
set -u
build=$1 source=$2 version=$3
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
deb=$(ls "$work/out"/orbimux_"$version"_*.deb 2>/dev/null)
[ -f "$deb" ] || fail "no orbimux_${version}_<arch>.deb in $(ls "$work/out")"
[ "$(basename "$deb")" = "orbimux_${version}_$(dpkg --print-architecture).deb" ] ||
  fail "named $(basename "$deb")"

lintian --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1
grep -v "running with root privileges" "$work/lintian.log" >&2
! grep -q "^E: " "$work/lintian.log" || fail "lintian reports errors"
for tag in $(sed -n 's/^W: [^ ]*: \([a-z0-9-]*\).*/\1/p' "$work/lintian.log" | sort -u); do
  grep -q -- "\`$tag\`" "$source/README.md" || fail "lintian warning $tag is not explained in README.md"
done

dpkg -x "$deb" "$work/root" || fail "dpkg -x"
bin=$work/root/usr/bin
unset ORBIMUX_MODULE_PATH ORBIMUX_DRIVER_PATH LD_LIBRARY_PATH
export XDG_DATA_HOME=$work/data

[ "$("$bin/orbimux" --version)" = "orbimux $version" ] || fail "orbimux --version"
"$bin/devctl" --help >"$work/help.txt" || fail "devctl --help"
grep -q "devctl cat COMn" "$work/help.txt" || fail "devctl --help prints no usage"
for program in devctl devmgr gpssim modemsim orbimux; do
  ldd "$bin/$program" | grep -q "liborbimux-platform.so.0 => $work/root/usr/" ||
    [ "$program" = gpssim ] || [ "$program" = modemsim ] || fail "$program does not use the unpacked library"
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
echo "package $(basename "$deb"): lintian clean, runs unpacked, also headless from a configuration file"
