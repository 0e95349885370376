#!/usr/bin/env bash
# Login end to end: starts the test platform on loopback, runs platform-probe against it
# (password on standard input) and prints the device catalogue as JSON lines.
# Usage: scripts/login_demo.sh BUILD-DIR [USER PASSWORD]
set -euo pipefail
build=$1
user=${2:-值班员}
password=${3:-夜班2026}
here=$(cd "$(dirname "$0")/../tests/test_platform" && pwd)
probe="$build/tools/platform-probe/platform-probe"

# The platform stops when its standard input closes (this script's end) or after 60 s.
coproc PLATFORM { exec python3 "$here/run_platform.py" --stop-on-stdin-eof --lifetime 60; }
trap 'exec {PLATFORM[1]}>&- 2>/dev/null || true; wait "$PLATFORM_PID" 2>/dev/null || true' EXIT
read -r ports <&"${PLATFORM[0]}"
port=$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["ports"]["login"])' "$ports")
echo "test platform: login service on 127.0.0.1:$port"
echo "platform-probe 127.0.0.1 $port $user"
printf '%s\n' "$password" | "$probe" 127.0.0.1 "$port" "$user"
