#!/bin/sh
# Runs a command on the current X display with a system tray host (trayer) docked at its
# top, then stops the host. The command decides for itself when the tray is there.
trayer --edge top --align right --widthtype request --height 24 >/dev/null 2>&1 &
host=$!
"$@"
status=$?
kill "$host" 2>/dev/null
wait "$host" 2>/dev/null
exit $status
