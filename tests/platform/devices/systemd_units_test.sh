#!/usr/bin/env bash
# systemd_units_test.sh SYSTEMD_ANALYZE UNIT_DIR DEVMGR MAN_DIR
# Verifies the user units as a user manager would load them. ExecStart names the installed
# devmgr, which a build has not installed yet: the copies checked here name the build's.
set -eu
analyze=$1 units=$2 devmgr=$3 man=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/units" "$work/man/man1" "$work/runtime"
chmod 700 "$work/runtime"
cp "$man"/*.1 "$work/man/man1/" # for Documentation=man:...
for unit in "$units"/orbimux-devmgr.service "$units"/orbimux-devmgr.socket; do
  sed -E "s|^ExecStart=[^ ]+|ExecStart=$devmgr|" "$unit" > "$work/units/$(basename "$unit")"
done
cd "$work/units"
out=$(XDG_RUNTIME_DIR="$work/runtime" MANPATH="$work/man" \
      "$analyze" --user verify ./orbimux-devmgr.socket ./orbimux-devmgr.service 2>&1) || {
  echo "$out" >&2
  exit 1
}
if [ -n "$out" ]; then
  echo "systemd-analyze verify said: $out" >&2
  exit 1
fi
