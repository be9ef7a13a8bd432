#!/usr/bin/env bash
# systemd_units_test.sh SYSTEMD_ANALYZE UNIT_DIR MAN_DIR
# Verifies every unit as its manager would load it: the user units with --user, the
# system-wide ones as the system manager does. The build's copies name the build's programs.
set -eu
analyze=$1 units=$2 man=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/man/man1" "$work/man/man5" "$work/man/man8" "$work/runtime"
chmod 700 "$work/runtime"
cp "$man"/*.1 "$work/man/man1/" # for Documentation=man:...
cp "$man"/*.5 "$work/man/man5/"
cp "$man"/*.8 "$work/man/man8/"
verify() {
  local scope=$1
  shift
  local out
  out=$(cd "$units/$scope" && XDG_RUNTIME_DIR="$work/runtime" MANPATH="$work/man" \
        "$analyze" "--$scope" verify "$@" 2>&1) || {
    echo "$scope: $out" >&2
    exit 1
  }
  # The system user exists only once the package's sysusers.d file has run.
  out=$(grep -v "Failed to resolve user\|User=orbimux\|Group=orbimux\|user or group" <<<"$out" || true)
  if [ -n "$out" ]; then
    echo "systemd-analyze verify ($scope) said: $out" >&2
    exit 1
  fi
}
verify user ./orbimux-devmgr.socket ./orbimux-devmgr.service ./orbimux.service
verify system ./orbimux-devmgr.socket ./orbimux-devmgr.service ./orbimux.service
echo "verified: user and system orbimux-devmgr.socket, orbimux-devmgr.service, orbimux.service"
