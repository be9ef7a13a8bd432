#!/usr/bin/env bash
# debian_package_test.sh BUILD_DIR SOURCE_DIR VERSION
# Builds the package with CPack into a temporary folder, runs lintian on it (no error; every
# warning must be one the README explains), unpacks it with dpkg -x and runs from that tree
# alone: orbimux --version, devctl --help, a plug-in folder of the user's, and the headless
# demo with a client of the virtual port.
set -u
build=$1 source=$2 version=$3
work=$(mktemp -d)
demo_pid=""
cleanup() {
  [ -n "$demo_pid" ] && kill -TERM "$demo_pid" 2>/dev/null && wait "$demo_pid" 2>/dev/null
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
echo "package $(basename "$deb"): lintian clean, runs unpacked"
