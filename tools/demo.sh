#!/usr/bin/env bash
# Starts Orbimux on a demo device of its own: a simulated GPS receiver (gpssim) on a
# pseudo-terminal mapped as COM1 and restored as the last local GPS, the virtual port that
# Orbimux brings up (COM7 on a fresh device), and a line that says how to read it.
# With a display the window and its tray icon appear; without one Orbimux runs headless on
# Qt's offscreen platform.
#
#   tools/demo.sh                 until the window is closed (or Ctrl-C)
#   tools/demo.sh --seconds N     closes Orbimux after N seconds (as SIGTERM does)
#   tools/demo.sh --headless      offscreen even when a display is there
#   tools/demo.sh --multi-gnss    a receiver of four constellations ($GN fixes, one GSV set
#                                 per system), read with every talker (AnyTalker = 1)
#
# ORBIMUX_DEMO_ROOT names the device root (default build/demo-device); it is made afresh, so
# it must be a folder of the demo's own. ORBIMUX_BIN names the folder of the built programs
# (default build/bin).
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
bin=${ORBIMUX_BIN:-$here/build/bin}
root=${ORBIMUX_DEMO_ROOT:-$here/build/demo-device}
seconds=0
headless=0
multi=0
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds=$2; shift 2 ;;
    --headless) headless=1; shift ;;
    --multi-gnss) multi=1; shift ;;
    *) echo "demo: unknown option $1" >&2; exit 2 ;;
  esac
done

say() { echo "demo: $*"; }

if [ ! -x "$bin/orbimux" ]; then
  say "building first"
  bash "$here/tools/deps.sh"
  cmake --preset default -S "$here" >/dev/null
  cmake --build --preset default -j "$(nproc)"
fi

export ORBIMUX_DEVICE_ROOT=$root
devctl() { "$bin/devctl" "$@"; }

# A fresh device: the device manager of a previous run is stopped before its root goes.
if [ -d "$root" ]; then
  devctl stop >/dev/null 2>&1 || true
  rm -rf "$root"
fi
mkdir -p "$root"

gps_pid=""
mux_pid=""
cleanup() {
  trap - EXIT INT TERM
  if [ -n "$mux_pid" ] && kill -0 "$mux_pid" 2>/dev/null; then
    kill -TERM "$mux_pid" 2>/dev/null || true
    wait "$mux_pid" 2>/dev/null || true
  fi
  [ -n "$gps_pid" ] && kill -TERM "$gps_pid" 2>/dev/null || true
  [ -n "$gps_pid" ] && wait "$gps_pid" 2>/dev/null || true
  devctl stop >/dev/null 2>&1 || true
}
# Ctrl-C or SIGTERM closes Orbimux the way its close box does, and the demo ends with it.
forward() {
  if [ -n "$mux_pid" ]; then kill -TERM "$mux_pid" 2>/dev/null || true; else exit 130; fi
}
trap cleanup EXIT
trap forward INT TERM

tty=$root/gps-tty
receiver=(--satellites 9)
[ "$multi" = 1 ] && receiver=(--talker GN --gsv-talkers GP,GL,GA,GB --satellites 4)
"$bin/gpssim" --link "$tty" --rate 1 --speed 12 --course 60 "${receiver[@]}" &
gps_pid=$!
for _ in $(seq 100); do [ -L "$tty" ] && break; sleep 0.1; done
[ -L "$tty" ] || { say "gpssim did not start" >&2; exit 1; }

devctl map COM1 "$tty" --name "GPS simulado" >/dev/null
profile='HKCU\Software\Valdor Software\Orbimux\global'
devctl reg set "$profile" LastLocal dword:1 >/dev/null
devctl reg set "$profile" LastBaudrate dword:4800 >/dev/null
devctl reg set "$profile" LastSerial dword:1 >/dev/null
devctl reg set "$profile" AnyTalker dword:$multi >/dev/null
say "device root $root: gpssim on COM1 ($tty)"

if [ "$headless" = 1 ] || { [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; }; then
  say "no display: Orbimux runs headless (Qt offscreen platform), without window or tray icon"
  export QT_QPA_PLATFORM=offscreen
fi

"$bin/orbimux" &
mux_pid=$!

# The virtual port is the index Orbimux wrote into its driver key.
port=""
for _ in $(seq 100); do
  port=$(devctl reg get 'HKLM\Drivers\ValdorSoft\Tethrix' Index 2>/dev/null | grep -o '[0-9]\+' | tail -1 || true)
  # Listed with Orbimux's writer handle open: from then on every client is a reader.
  [ -n "$port" ] && devctl devices 2>/dev/null | grep -q "^COM$port: *[1-9]" && break
  kill -0 "$mux_pid" 2>/dev/null || break
  sleep 0.1
done
if [ -n "$port" ]; then
  say "Orbimux multiplexes COM1 onto the virtual port COM$port. Read it from another terminal with:"
  echo "    ORBIMUX_DEVICE_ROOT='$root' '$bin/devctl' cat COM$port"
else
  say "the virtual port did not come up" >&2
fi

if [ "$seconds" -gt 0 ]; then
  for _ in $(seq $((seconds * 10))); do
    kill -0 "$mux_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -TERM "$mux_pid" 2>/dev/null || true
fi
status=0
while :; do
  status=0
  wait "$mux_pid" || status=$?
  kill -0 "$mux_pid" 2>/dev/null || break
done
mux_pid=""
say "Orbimux ended (status $status)"
exit "$status"
