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
