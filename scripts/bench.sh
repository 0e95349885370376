#!/usr/bin/env bash
# Runs every benchmark program; each prints its figures as ratios against a reference
# measured in the same run, with the spread of the ratio over its rounds.
#
# Usage: scripts/bench.sh BUILD-DIR [--runs N]
#   --runs N  the whole bench N times over, each run's output kept in BUILD-DIR/bench-runs/,
#             then every ratio's N values, their median and the largest distance from it
#             (scripts/bench_stability.py; it fails when one is beyond +-15%).
# ROUNDS sets how many rounds each program runs (default 11; the player's 3).
set -euo pipefail
usage() {
  echo "usage: $0 BUILD-DIR [--runs N]" >&2
  exit 2
}
[ $# -ge 1 ] || usage
dir=$1
shift
runs=0
while [ $# -gt 0 ]; do
  case $1 in
    --runs) [ $# -ge 2 ] || usage; runs=$2; shift 2 ;;
    --runs=*) runs=${1#--runs=}; shift ;;
    *) usage ;;
  esac
done
[[ $runs =~ ^[0-9]+$ ]] || usage
here=$(cd "$(dirname "$0")" && pwd)

if [ "$runs" -gt 0 ]; then
  out=$dir/bench-runs
  rm -rf "$out"
  mkdir -p "$out"
  files=()
  for i in $(seq 1 "$runs"); do
    echo "=== run $i of $runs ==="
    bash "$here/bench.sh" "$dir" | tee "$out/run-$i.txt"
    files+=("$out/run-$i.txt")
  done
  echo "=== stability over $runs runs ==="
  exec python3 "$here/bench_stability.py" "${files[@]}"
fi

for exe in "$dir"/bench/bench_*; do
  [ -x "$exe" ] || continue
  name=$(basename "$exe")
  # The player's benchmarks repeat themselves within a round and play about 140 s of it in
  # real time (the player, two paced references and the ffmpeg program): three rounds of
  # their medians.
  case $name in
    bench_player_engine) rounds=${ROUNDS:-3} ;;
    *) rounds=${ROUNDS:-11} ;;
  esac
  echo "== $name =="
  # Rounds of the whole program, each in a new random order, compared round by round and
  # reported by the median (see bench/support/ratio_main.h): a loaded machine's cores
  # change speed from one second to the next (a neighbour's load), so a pair's two sides
  # are measured a moment apart, many times over, in short runs. Each timed run follows a
  # short warm-up: the benchmark before it left other code and data in the caches.
  "$exe" --ratio_rounds="$rounds" --benchmark_min_time=0.05 --benchmark_min_warmup_time=0.02
done
# What a running client costs, from the outside: idle wake-ups, and playing CPU and context
# switches against ffmpeg decoding the same stream in real time.
echo "== client_cost =="
python3 "$here/client_cost.py" "$dir"
