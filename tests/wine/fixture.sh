#!/usr/bin/env bash
# start: an X server and a persistent wineserver for the test run; stop: both
# ended again. BUILD is the Windows build directory.
set -u
build="$1"; action="$2"
export WINEPREFIX="$build/wineprefix" WINEARCH=win32 WINEDEBUG=-all
case "$action" in
start)
  # The server picks a free display itself, so runs side by side never share one.
  rm -f "$build/xvfb.number"
  setsid Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp \
    3>"$build/xvfb.number" </dev/null >/dev/null 2>&1 &
  echo $! > "$build/xvfb.pid"
  for _ in $(seq 100); do [ -s "$build/xvfb.number" ] && break; sleep 0.1; done
  [ -s "$build/xvfb.number" ] || { echo "Xvfb did not start" >&2; exit 1; }
  echo ":$(tr -d '[:space:]' < "$build/xvfb.number")" > "$build/xvfb.display"
  export DISPLAY="$(cat "$build/xvfb.display")"
  "$(dirname "$0")/prepare-prefix.sh" || exit 1
  for f in "$build"/prefix-files/system32/*; do
    [ -e "$f" ] && cp -f "$f" "$WINEPREFIX/drive_c/windows/system32/"
  done
  setsid wineserver -p </dev/null >/dev/null 2>&1
  # Wine's background services start with the first program; start them here,
  # detached, so that they do not hold the output pipe of a test open.
  setsid wine cmd /c exit </dev/null >/dev/null 2>&1
  exit 0 ;;
stop)
  wineserver -k >/dev/null 2>&1
  if [ -f "$build/xvfb.pid" ]; then kill "$(cat "$build/xvfb.pid")" 2>/dev/null; rm -f "$build/xvfb.pid" "$build/xvfb.display" "$build/xvfb.number"; fi
  exit 0 ;;
esac
exit 2
