#!/usr/bin/env bash
# Runs every fuzz target for a bounded time over its committed seed corpus (fuzz/corpus/NAME)
# in parallel; a crash or sanitizer report fails the run.
set -uo pipefail
dir=$(cd "$1" && pwd)
seconds=${2:-20}
root=$(pwd)
work="$dir/fuzz-run"
rm -rf "$work"; mkdir -p "$work"
pids=(); names=()
for exe in "$dir"/fuzz/fuzz_*; do
  [ -x "$exe" ] || continue
  name=$(basename "$exe"); name=${name#fuzz_}
  mkdir -p "$work/$name/corpus"
  seeds="$root/fuzz/corpus/$name"
  [ -d "$seeds" ] && cp -r "$seeds"/. "$work/$name/corpus/" 2>/dev/null
  ( cd "$work/$name" && "$exe" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 corpus >log.txt 2>&1 ) &
  pids+=($!); names+=("$name")
done
passed=0; failed=0
for i in "${!pids[@]}"; do
  if wait "${pids[$i]}"; then
    passed=$((passed + 1)); echo "fuzz ${names[$i]}: ok ($(grep -m1 stat::number_of_executed_units "$work/${names[$i]}/log.txt" | awk '{print $2}') runs)"
  else
    failed=$((failed + 1)); echo "fuzz ${names[$i]}: FAILED"; tail -n 60 "$work/${names[$i]}/log.txt"
  fi
done
echo "$passed passed, $failed failed" | tee "$dir/fuzz-summary.txt"
[ "$failed" -eq 0 ]
