#!/usr/bin/env bash
# The client end to end, headless: starts the test platform on loopback (its login service
# naming its own media service), runs roamview against it with a bounded time, prints the
# program's JSON status lines and saves a picture of the main window at the end.
# Usage: scripts/live_demo.sh BUILD-DIR [SECONDS]
set -euo pipefail
build=$1
seconds=${2:-8}
here=$(cd "$(dirname "$0")/.." && pwd)
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT

# The platform stops when its standard input closes (this script's end) or after 60 s.
coproc PLATFORM { exec python3 "$here/tests/test_platform/run_platform.py" --stop-on-stdin-eof --lifetime 60 --live-road; }
# bash forgets PLATFORM_PID once the coprocess has ended: keep it.
platform_pid=$PLATFORM_PID
read -r ports <&"${PLATFORM[0]}"
port=$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["ports"]["login"])' "$ports")
echo "test platform: login service on 127.0.0.1:$port" >&2
printf '%s\n' '夜班2026' |
  QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME="$home/config" XDG_RUNTIME_DIR="$home" \
    "$build/app/roamview" --server "127.0.0.1:$port" --user 值班员 --password-stdin --auto-login \
    --open-channel 1:0 --camera-command 3001 --exit-after "$seconds" --json-status \
    --screenshot "$build/roamview-demo.png" --no-single-instance 2>/dev/null
exec {PLATFORM[1]}>&-
wait "$platform_pid" 2>/dev/null || true
