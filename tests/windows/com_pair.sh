#!/usr/bin/env bash
# Makes or removes a pair of wine COM ports joined to each other, for the Windows serial port
# tests: socat joins two pseudo-terminals, a holder keeps both open (so a test closing its port
# does not end socat), and each COM link in $WINEPREFIX/dosdevices points at one of them, with a
# SERIALCOMM value (\Device\VantleTestLinkA, ...B) naming it. Run on the host, never under wine.
# Usage: com_pair.sh start|stop STATE_DIR COM_A COM_B
set -euo pipefail
action=$1 state=$2 com_a=$3 com_b=$4
prefix=${WINEPREFIX:-$HOME/.wine}
wine=${VANTLE_WINE:-$(command -v wine64 || echo /usr/lib/wine/wine64)}
key='HKLM\HARDWARE\DEVICEMAP\SERIALCOMM'
lower() { tr '[:upper:]' '[:lower:]' <<<"$1"; }

stop() {
  for pid_file in "$state"/holder.pid "$state"/socat.pid; do
    [ -f "$pid_file" ] && kill "$(cat "$pid_file")" 2>/dev/null || true
    rm -f "$pid_file"
  done
  rm -f "$prefix/dosdevices/$(lower "$com_a")" "$prefix/dosdevices/$(lower "$com_b")"
  for end in A B; do
    "$wine" reg delete "$key" /v "\\Device\\VantleTestLink$end" /f </dev/null >/dev/null 2>&1 || true
  done
  rm -f "$state"/a "$state"/b
}

case "$action" in
  start)
    stop
    mkdir -p "$state" "$prefix/dosdevices"
    socat pty,raw,echo=0,link="$state/a" pty,raw,echo=0,link="$state/b" </dev/null >/dev/null 2>&1 &
    echo $! >"$state/socat.pid"
    for _ in $(seq 100); do
      [ -e "$state/a" ] && [ -e "$state/b" ] && break
      sleep 0.05
    done
    [ -e "$state/a" ] && [ -e "$state/b" ] || { echo "com_pair: socat made no pair" >&2; exit 1; }
    sh -c 'exec 3<>"$1" 4<>"$2"; exec sleep 86400' holder "$state/a" "$state/b" </dev/null >/dev/null 2>&1 &
    echo $! >"$state/holder.pid"
    ln -sfn "$(readlink -f "$state/a")" "$prefix/dosdevices/$(lower "$com_a")"
    ln -sfn "$(readlink -f "$state/b")" "$prefix/dosdevices/$(lower "$com_b")"
    "$wine" reg add "$key" /v '\Device\VantleTestLinkA' /t REG_SZ /d "$com_a" /f </dev/null >/dev/null 2>&1
    "$wine" reg add "$key" /v '\Device\VantleTestLinkB' /t REG_SZ /d "$com_b" /f </dev/null >/dev/null 2>&1
    ;;
  stop) stop ;;
  *) echo "usage: $0 start|stop STATE_DIR COM_A COM_B" >&2; exit 2 ;;
esac
