#!/usr/bin/env bash
# fixture.sh BUILD start PTY-PEER | fixture.sh BUILD stop
# start: runs the pty-peer binary PTY-PEER for the Wine prefix of the Windows
# build directory BUILD, detached; its control port is in BUILD/pty-peer.port
# once it accepts connections. stop: ends that pty-peer, which removes the
# devices it presented.
set -u
build="$1"; action="$2"
pidfile="$build/pty-peer.pid"
portfile="$build/pty-peer.port"
stop() {
  if [ -f "$pidfile" ]; then
    pid="$(cat "$pidfile")"
    kill "$pid" 2>/dev/null
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    rm -f "$pidfile"
  fi
}
case "$action" in
start)
  peer="${3:-}"
  if [ ! -x "$peer" ]; then
    echo "pty-peer is not built: '$peer' (build the host tools first)" >&2
    exit 1
  fi
  stop
  rm -f "$portfile"
  setsid "$peer" --prefix "$build/wineprefix" --port-file "$portfile" \
    </dev/null >"$build/pty-peer.log" 2>&1 &
  echo $! >"$pidfile"
  for _ in $(seq 100); do [ -s "$portfile" ] && exit 0; sleep 0.05; done
  echo "pty-peer did not start:" >&2
  cat "$build/pty-peer.log" >&2
  exit 1 ;;
stop)
  stop
  exit 0 ;;
esac
exit 2
