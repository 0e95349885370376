#!/usr/bin/env bash
# The style and static checks CI runs:
#   lint.sh format            clang-format (the root .clang-format) over every tracked C++
#                             file; any file it would change fails the check.
#   lint.sh tidy BUILD-DIR    clang-tidy (the root .clang-tidy, its warnings as errors) over
#                             every tracked source file but the fuzz targets (they build only
#                             with clang's fuzzer flags), with BUILD-DIR's compile commands
#                             (configured here when missing); files in parallel. The
#                             compile commands are GCC's: clang does not know some of its
#                             warning options, which is no finding.
# `make format` rewrites what the format check reports.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc)}

case "${1:-}" in
  format)
    if git ls-files -z '*.cpp' '*.h' | xargs -0 -r -P "$jobs" -n 16 clang-format --dry-run -Werror; then
      echo "format: every tracked C++ file as clang-format writes it"
    else
      echo "format: the files above are off the style; 'make format' rewrites them" >&2
      exit 1
    fi
    ;;
  tidy)
    dir=${2:?usage: lint.sh tidy BUILD-DIR}
    [ -f "$dir/compile_commands.json" ] || cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
    # "N warnings generated" counts what the configuration leaves out: noise here.
    if git ls-files -z '*.cpp' ':!:fuzz/*' |
        xargs -0 -r -P "$jobs" -n 1 clang-tidy -p "$dir" --quiet --warnings-as-errors='*' \
          --extra-arg=-Wno-unknown-warning-option \
          2> >(grep -v -E '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$' >&2); then
      echo "tidy: no findings"
    else
      echo "tidy: findings above" >&2
      exit 1
    fi
    ;;
  *)
    echo "usage: lint.sh format | tidy BUILD-DIR" >&2
    exit 2
    ;;
esac
