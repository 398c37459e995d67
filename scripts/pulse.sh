#!/usr/bin/env bash
# A private PulseAudio server with a null sink, for the player's end-to-end tests.
#   scripts/pulse.sh start DIR   starts it with its runtime files in DIR, waits until it
#                                answers, and starts a keep-alive stream (the first stream
#                                on an idle null sink is starved for about 2 s)
#   scripts/pulse.sh stop DIR    ends the keep-alive by its process id and stops the server
# Clients reach the server with PULSE_RUNTIME_PATH=DIR (this script sets it for itself).
set -euo pipefail
action="${1:-}"
dir="${2:-}"
if [ -z "$action" ] || [ -z "$dir" ]; then
  echo "usage: scripts/pulse.sh start|stop DIR" >&2
  exit 2
fi
mkdir -p "$dir"
dir="$(cd "$dir" && pwd)"
export PULSE_RUNTIME_PATH="$dir"
export PULSE_STATE_PATH="$dir"
export XDG_RUNTIME_DIR="$dir"

case "$action" in
  start)
    pulseaudio -D -n --exit-idle-time=-1 --disallow-exit \
      -L module-native-protocol-unix \
      -L "module-null-sink sink_name=ci_null rate=44100 channels=2" 2>"$dir/pulseaudio.log"
    for _ in $(seq 100); do
      pactl info >/dev/null 2>&1 && break
      sleep 0.05
    done
    pactl info >/dev/null 2>&1 || { echo "pulse.sh: the server does not answer" >&2; exit 1; }
    pacat --latency-msec=20 /dev/zero >/dev/null 2>&1 &
    echo $! >"$dir/keepalive.pid"
    ;;
  stop)
    if [ -f "$dir/keepalive.pid" ]; then
      kill "$(cat "$dir/keepalive.pid")" 2>/dev/null || true
      rm -f "$dir/keepalive.pid"
    fi
    pulseaudio -k 2>/dev/null || true
    for _ in $(seq 100); do
      pactl info >/dev/null 2>&1 || break
      sleep 0.05
    done
    ;;
  *)
    echo "usage: scripts/pulse.sh start|stop DIR" >&2
    exit 2
    ;;
esac
