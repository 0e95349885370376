#!/usr/bin/env bash
# Runs every benchmark program; each prints its figures as ratios against a reference
# measured in the same run.
set -euo pipefail
dir=$1
for exe in "$dir"/bench/bench_*; do
  [ -x "$exe" ] || continue
  echo "== $(basename "$exe") =="
  "$exe" --benchmark_min_time=0.2
done
# What a running client costs, from the outside: idle wake-ups, and playing CPU and context
# switches against ffmpeg decoding the same stream in real time.
echo "== client_cost =="
python3 "$(dirname "$0")/client_cost.py" "$dir"
