#!/usr/bin/env bash
# Runs every benchmark program; each prints its figures as ratios against a reference
# measured in the same run.
set -euo pipefail
dir=$1
for exe in "$dir"/bench/bench_*; do
  [ -x "$exe" ] || continue
  echo "== $(basename "$exe") =="
  # Five repetitions in random order, compared by their medians: a loaded machine's single
  # runs swing, and interleaving lets a benchmark and its reference meet the same load.
  "$exe" --benchmark_min_time=0.2 --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
    --benchmark_enable_random_interleaving=true
done
# What a running client costs, from the outside: idle wake-ups, and playing CPU and context
# switches against ffmpeg decoding the same stream in real time.
echo "== client_cost =="
python3 "$(dirname "$0")/client_cost.py" "$dir"
