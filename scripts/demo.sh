#!/usr/bin/env bash
# The main job: runs what of the client exists, end to end.
set -euo pipefail
dir=$1
echo "roamview demo: foundation self-check"
"$dir/tools/rv-selfcheck"
