#!/usr/bin/env bash
# Instructions a box of one device list refresh at 1, 16, 64 and 128
# attached boxes, counted by callgrind on the release build's
# bench_listdevices (BM_ListDevicesBoxes). Prints one line per count:
#   boxes changed instructions-a-call instructions-a-box
# Usage: bench/listdevices/boxes-curve.sh [build/release/bin/bench_listdevices]
set -euo pipefail
bench=${1:-build/release/bin/bench_listdevices}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
for changed in 1 0; do
  for boxes in 1 16 64 128; do
    file=$out/cg.$boxes.$changed
    valgrind --tool=callgrind --callgrind-out-file="$file" \
      --toggle-collect='*RefreshBoxList*' \
      "$bench" --benchmark_filter="BM_ListDevicesBoxes/boxes:$boxes/changed:$changed\$" \
      --benchmark_min_time=0.2 >/dev/null 2>&1
    # The total over every call, and the number of calls: callgrind names a
    # function once, as "(id) name", and by "(id)" alone after that.
    awk -v boxes="$boxes" -v changed="$changed" '
      /^summary:|^totals:/ { total = $2 }
      /^c?fn=\([0-9]+\) .*RefreshBoxList\(/ { match($0, /\([0-9]+\)/); id = substr($0, RSTART, RLENGTH) }
      /^cfn=/ { incall = (id != "" && index($0, "cfn=" id) == 1) }
      /^calls=/ { if (incall) { split($1, c, "="); calls += c[2] } incall = 0 }
      END {
        if (calls == 0) { print boxes, changed, "no calls counted"; exit 1 }
        printf "%d %d %.0f %.0f\n", boxes, changed, total / calls, total / calls / boxes
      }' "$file"
  done
done
