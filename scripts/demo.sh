#!/usr/bin/env bash
# The main job: the client against the test platform on loopback, headless. roamview logs in,
# fills the device tree, opens a channel's live video and sends a camera command, printing
# one JSON status line per step; a picture of the main window is saved at the end.
set -euo pipefail
dir=$1
bash scripts/live_demo.sh "$dir" 8
echo "main window at the end: $dir/roamview-demo.png"
