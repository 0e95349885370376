#!/usr/bin/env bash
# Builds and runs every test: the format check and clang-tidy (scripts/lint.sh), release
# unit tests, the same under ASan+UBSan, the thread tests under TSan, then each fuzz target
# for a short run over its seed corpus.
# Usage: test.sh BUILD-DIR [format|lint|release|asan|tsan|fuzz ...]
set -euo pipefail
build=${1:-build}
shift || true
stages=("$@")
[ ${#stages[@]} -eq 0 ] && stages=(format lint release asan tsan fuzz)
jobs=$(nproc)
# The soak (`make test-soak`): each ctest stage SOAK times, CTEST_JOBS tests at once.
repeat=${SOAK:-1}
ctest_jobs=${CTEST_JOBS:-$jobs}
fuzz_seconds=${FUZZ_SECONDS:-20}
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}

configure() {  # dir, extra flags...
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DROAMVIEW_WERROR=ON "$@" >/dev/null
}

summary=()
total_passed=0
total_failed=0
count_ctest() {  # log: adds the counts of ctest's closing line
  local line n failed
  line=$(grep -E '[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$1" | tail -n 1) || return 0
  failed=$(echo "$line" | sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/')
  n=$(echo "$line" | sed -E 's/.* failed out of ([0-9]+).*/\1/')
  total_passed=$((total_passed + n - failed))
  total_failed=$((total_failed + failed))
}
run_ctest() {  # name, dir, ctest args...: the stage's tests, `repeat` times
  local name=$1 dir=$2; shift 2
  local failed=0 run label
  for ((run = 1; run <= repeat; run++)); do
    label=$name
    [ "$repeat" -eq 1 ] || label="$name (run $run of $repeat)"
    echo "== $label tests =="
    local rc=0
    ctest --test-dir "$dir" --output-on-failure -j "$ctest_jobs" "$@" 2>&1 | tee "$dir/ctest.log" || rc=1
    count_ctest "$dir/ctest.log"
    summary+=("$label: $(grep -E 'tests passed' "$dir/ctest.log" | tail -n 1)")
    [ $rc -eq 0 ] || { summary+=("$label: FAILED"); failed=1; }
  done
  return $failed
}

check_stage() {  # name, command...: one check, counted as one passed or one failed
  local name=$1; shift
  echo "== $name =="
  if "$@"; then
    total_passed=$((total_passed + 1))
    summary+=("$name: passed")
  else
    total_failed=$((total_failed + 1))
    summary+=("$name: FAILED")
    return 1
  fi
}

status=0
for stage in "${stages[@]}"; do
  case "$stage" in
    format)
      check_stage "format check" bash scripts/lint.sh format || status=1
      ;;
    lint)
      configure "$build/release" -DCMAKE_BUILD_TYPE=Release
      check_stage clang-tidy bash scripts/lint.sh tidy "$build/release" || status=1
      ;;
    release)
      configure "$build/release" -DCMAKE_BUILD_TYPE=Release
      cmake --build "$build/release" -j "$jobs"
      run_ctest release "$build/release" || status=1
      ;;
    asan)
      configure "$build/asan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DROAMVIEW_SANITIZE=address -DROAMVIEW_BENCH=OFF
      cmake --build "$build/asan" -j "$jobs"
      ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        run_ctest asan+ubsan "$build/asan" -E Slow || status=1
      ;;
    tsan)
      configure "$build/tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DROAMVIEW_SANITIZE=thread -DROAMVIEW_BENCH=OFF
      cmake --build "$build/tsan" -j "$jobs"
      TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
        run_ctest tsan "$build/tsan" -R "Thread|Concurrency" || status=1
      ;;
    fuzz)
      configure "$build/fuzz" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DROAMVIEW_FUZZ=ON \
        -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DROAMVIEW_APP=OFF
      cmake --build "$build/fuzz" -j "$jobs"
      bash scripts/fuzz.sh "$build/fuzz" "$fuzz_seconds" || status=1
      fz=$(cat "$build/fuzz/fuzz-summary.txt" 2>/dev/null || echo "0 passed, 1 failed")
      summary+=("fuzz targets: $fz")
      total_passed=$((total_passed + $(echo "$fz" | awk '{print $1}')))
      total_failed=$((total_failed + $(echo "$fz" | awk '{print $3}')))
      ;;
    *) echo "unknown stage $stage"; exit 2 ;;
  esac
done

echo "== summary =="
printf '%s\n' "${summary[@]}"
[ $status -eq 0 ] || [ $total_failed -gt 0 ] || total_failed=1
echo "total: $total_passed passed, $total_failed failed"
exit $status
