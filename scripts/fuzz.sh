#!/usr/bin/env bash
# Runs every fuzz target for a bounded time over its committed seed corpus (fuzz/corpus/NAME)
# in parallel; a crash or sanitizer report fails the run. Then, for each target, replays the
# seeds alone and checks that they reach the functions fuzz/reach.txt names (where the parser
# hands out its frames or messages), and prints how many functions of the target's parser the
# grown corpus reaches, so a target that stops reaching its parser shows.
set -uo pipefail
dir=$(cd "$1" && pwd)
seconds=${2:-20}
root=$(pwd)
work="$dir/fuzz-run"
reach="$root/fuzz/reach.txt"
rm -rf "$work"; mkdir -p "$work"

reach_line() {  # name: the target's line of fuzz/reach.txt, or nothing
  grep -E "^$1 \|" "$reach" | head -n 1
}

# The largest seed, at least 4,096 bytes: libFuzzer's default would cut larger seeds short.
max_len() {  # seeds-dir
  local biggest=0 n f
  for f in "$1"/*; do
    [ -f "$f" ] || continue
    n=$(stat -c %s "$f")
    [ "$n" -gt "$biggest" ] && biggest=$n
  done
  [ "$biggest" -lt 4096 ] && biggest=4096
  echo "$biggest"
}

coverage() {  # exe, log, corpus dirs...: writes libFuzzer's function coverage of one replay
  local exe=$1 log=$2; shift 2
  "$exe" -runs=0 -print_coverage=1 -max_len=1048576 "$@" >"$log" 2>&1
}

# Functions named in the reach line that the replay did not cover.
missing_functions() {  # log, functions...
  local log=$1 fn covered missing=(); shift
  covered=$(grep -E '^COVERED_FUNC' "$log")
  for fn in "$@"; do
    grep -qF "::$fn(" <<<"$covered" || missing+=("$fn")
  done
  echo "${missing[*]}"
}

# "covered/all functions in SOURCES" over one replay's coverage lines.
parser_share() {  # log, sources...
  local log=$1 covered=0 all=0 src; shift
  for src in "$@"; do
    local pattern="$root/$src"
    covered=$((covered + $(grep -E '^COVERED_FUNC' "$log" | awk '{print $NF}' | sed 's/:[0-9]*$//' |
      while read -r f; do [[ $f == $pattern ]] && echo; done | wc -l)))
    all=$((all + $(grep -E '^(UN)?COVERED_FUNC' "$log" | awk '{print $NF}' | sed 's/:[0-9]*$//' |
      while read -r f; do [[ $f == $pattern ]] && echo; done | wc -l)))
  done
  echo "$covered/$all"
}

pids=(); names=()
for exe in "$dir"/fuzz/fuzz_*; do
  [ -x "$exe" ] || continue
  name=$(basename "$exe"); name=${name#fuzz_}
  mkdir -p "$work/$name/corpus" "$work/$name/seeds"
  seeds="$root/fuzz/corpus/$name"
  [ -d "$seeds" ] && cp -r "$seeds"/. "$work/$name/seeds/" 2>/dev/null
  cp -r "$work/$name/seeds"/. "$work/$name/corpus/" 2>/dev/null
  len=$(max_len "$work/$name/seeds")
  ( cd "$work/$name" && "$exe" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len="$len" \
      -print_final_stats=1 corpus >log.txt 2>&1 ) &
  pids+=($!); names+=("$name")
done
passed=0; failed=0
for i in "${!pids[@]}"; do
  name=${names[$i]}; exe="$dir/fuzz/fuzz_$name"; t="$work/$name"
  if ! wait "${pids[$i]}"; then
    failed=$((failed + 1)); echo "fuzz $name: FAILED"; tail -n 60 "$t/log.txt"
    continue
  fi
  runs=$(grep -m1 stat::number_of_executed_units "$t/log.txt" | awk '{print $2}')
  line=$(reach_line "$name")
  if [ -z "$line" ]; then
    failed=$((failed + 1)); echo "fuzz $name: FAILED (no line in fuzz/reach.txt names its parser)"
    continue
  fi
  IFS='|' read -r _ sources functions <<<"$line"
  # shellcheck disable=SC2086 # word lists on purpose
  coverage "$exe" "$t/seeds.cov" "$t/seeds"
  # shellcheck disable=SC2086
  lost=$(missing_functions "$t/seeds.cov" $functions)
  if [ -n "$lost" ]; then
    failed=$((failed + 1)); echo "fuzz $name: FAILED (its seeds no longer reach: $lost)"
    continue
  fi
  coverage "$exe" "$t/corpus.cov" "$t/corpus"
  # shellcheck disable=SC2086
  share=$(parser_share "$t/corpus.cov" $sources)
  passed=$((passed + 1))
  # shellcheck disable=SC2086
  echo "fuzz $name: ok ($runs runs; seeds reach its $(echo $functions | wc -w) output functions;" \
    "functions of$sources reached: $share)"
done
echo "$passed passed, $failed failed" | tee "$dir/fuzz-summary.txt"
[ "$failed" -eq 0 ]
