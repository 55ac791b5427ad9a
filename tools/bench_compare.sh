#!/usr/bin/env bash
# Runs every benchmark of two tm7xx-bench binaries one right after the other
# (first BEFORE, then AFTER, for each benchmark in turn), so that a shared
# machine's load falls on both alike, and prints the median of REPS repetitions
# of each. Usage:
#   tools/bench_compare.sh BEFORE AFTER [REPS]
# e.g. a copy of build/host/bench/tm7xx-bench from main, and the one of a branch.
# Pinned to cores 2-7 like the other timing tools.
set -euo pipefail
before=$1
after=$2
reps=${3:-3}
for name in $("$before" --benchmark_list_tests | sed -E 's#/(iterations|real_time|[0-9]).*##' | sort -u); do
    for bin in "$before" "$after"; do
        label=before
        [ "$bin" = "$after" ] && label=after
        taskset -c 2-7 "$bin" --benchmark_filter="^${name}(/|\$)" --benchmark_repetitions="$reps" \
            --benchmark_report_aggregates_only=true 2>/dev/null | grep _median | sed "s#^#${label} #"
    done
done
