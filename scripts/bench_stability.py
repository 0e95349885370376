#!/usr/bin/env python3
"""How far each ratio of several `make bench` runs lies from their median.

Reads the saved output of each run (scripts/bench.sh BUILD-DIR --runs N writes them), takes
every line `ratio NAME = X ...` under its program's `== PROGRAM ==` heading, and prints per
ratio the value of each run, their median, the largest distance of a run from that median,
and the largest spread one run printed over its own rounds.

Usage: scripts/bench_stability.py [--tolerance PERCENT] RUN-OUTPUT...
Exit status 1 when a ratio lies beyond the tolerance (15%) or is missing from a run.
"""

import argparse
import re
import statistics
import sys

RATIO = re.compile(r"^ratio (?P<name>.+?) = (?P<value>[-+0-9.eE]+|inf|nan)(?P<rest>.*)$")
SPREAD = re.compile(r"spread \S?(?P<spread>[0-9.]+)%")
HEADING = re.compile(r"^== (?P<program>\S+) ==$")


def ratios_of(path):
    """{(program, name): (value, spread of the run's rounds or None)} in the order printed."""
    found = {}
    program = ""
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            line = line.rstrip("\n")
            heading = HEADING.match(line)
            if heading:
                program = heading.group("program")
                continue
            m = RATIO.match(line)
            if not m:
                continue
            spread = SPREAD.search(m.group("rest"))
            found[(program, m.group("name"))] = (float(m.group("value")),
                                                 float(spread.group("spread")) if spread else None)
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tolerance", type=float, default=15.0, help="percent from the median (15)")
    parser.add_argument("runs", nargs="+")
    args = parser.parse_args()
    runs = [ratios_of(p) for p in args.runs]
    names = []
    for r in runs:
        names.extend(k for k in r if k not in names)
    if not names:
        print("no ratio lines in %s" % " ".join(args.runs), file=sys.stderr)
        return 1
    failed = 0
    program = None
    width = min(60, max(len(k[1]) for k in names))
    for key in names:
        if key[0] != program:
            program = key[0]
            print("== %s ==" % program)
        values = [r[key][0] if key in r else None for r in runs]
        shown = " ".join("%8.3f" % v if v is not None else "       -" for v in values)
        if None in values:
            failed += 1
            print("  %-*s %s  MISSING from a run" % (width, key[1], shown))
            continue
        mid = statistics.median(values)
        worst = max(abs(v / mid - 1) * 100 for v in values) if mid else 0.0
        inner = [r[key][1] for r in runs if r[key][1] is not None]
        verdict = "ok" if worst <= args.tolerance else "NOT within \u00b1%g%%" % args.tolerance
        failed += worst > args.tolerance
        print("  %-*s %s  median %.3f  max deviation %.1f%%%s  %s"
              % (width, key[1], shown, mid, worst, "  (one run's own spread up to %.1f%%)" % max(inner) if inner else "",
                 verdict))
    print("%d of %d ratios within \u00b1%g%% of their median over %d runs"
          % (len(names) - failed, len(names), args.tolerance, len(runs)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
