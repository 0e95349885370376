#!/usr/bin/env bash
# The main job: runs what of the client exists, end to end against the test platform on loopback.
set -euo pipefail
dir=$1
echo "== foundation self-check =="
"$dir/tools/rv-selfcheck/rv-selfcheck"
echo "== login: the device tree from the test platform =="
bash tests/platform/demo_login.sh "$dir"
