#!/usr/bin/env bash
# Runs a command inside a headless Wine session: its own Xvfb, a small window manager (without
# one every destroyed window stalls Wine for about 2 s), and a fresh, booted Wine prefix that is
# removed afterwards. Wine's own output goes to a log file, not the command's output.
#   bash tools/wine/session.sh ctest --preset windows
set -euo pipefail

session=$(mktemp -d /tmp/tavrin-wine.XXXXXX)
pids=()
cleanup() {
  WINEPREFIX="$session/prefix" wineserver -k >/dev/null 2>&1 || true
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$session"
}
trap cleanup EXIT

exec {display_fd}<> <(:)
Xvfb -displayfd "$display_fd" -screen 0 1920x1080x24 -nolisten tcp >"$session/xvfb.log" 2>&1 &
pids+=($!)
read -r -t 30 display <&"$display_fd" || { echo "session.sh: Xvfb did not start" >&2; exit 1; }
exec {display_fd}<&-
export DISPLAY=":$display"

jwm >"$session/jwm.log" 2>&1 &
pids+=($!)

export WINEPREFIX="$session/prefix"
export WINEDEBUG="-all,err+module"
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win64
/usr/lib/wine/wine64 wineboot -i >"$session/wineboot.log" 2>&1
wineserver -w
# Kept alive between the test processes, so each start does not boot a new server.
wineserver -p >/dev/null 2>&1
# Wine's own background processes (services, the desktop) start with the first program and
# keep its output open; started here, they hold a log file instead of a test's pipe.
/usr/lib/wine/wine64 cmd /c exit >"$session/warmup.log" 2>&1

"$@"
