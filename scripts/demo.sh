#!/usr/bin/env bash
# The main job: runs what of the client exists, end to end against the test platform on loopback.
set -euo pipefail
dir=$1
echo "== foundation self-check =="
"$dir/tools/rv-selfcheck/rv-selfcheck"
echo "== login: the device tree from the test platform =="
bash tests/platform/demo_login.sh "$dir"
echo "== playback: a device-framed H.264 stream through the player, headless =="
python3 tests/fixtures/make_streams.py "$dir/test-streams" >/dev/null
"$dir/tools/play-file/play-file" --headless "$dir/test-streams/cif.private-h264"
