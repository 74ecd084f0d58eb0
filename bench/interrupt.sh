#!/usr/bin/env bash
# How soon a scan ends after SIGINT, in the middle of a slow hostile file: writes the file of one
# dense_bench kind, starts `delvar --list` on it again and again, sends SIGINT after a delay that
# moves from run to run (so that the signal lands in different walks) and measures from the
# signal to the program's exit. Prints each run and the worst; exits 1 when a run took longer
# than the limit or did not end as interrupted (exit code 130).
#   bench/interrupt.sh [KIND] [RUNS] [SIZE_MIB] [LIMIT_MS]
# KIND defaults to pcx-stream; BUILD (default build-bench) holds delvar and bench/dense_bench
# (a Release build with -DDELVARO_BENCH=ON).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
kind=${1:-pcx-stream}
runs=${2:-20}
size_mib=${3:-64}
limit_ms=${4:-100}
build=${BUILD:-$top/build-bench}
for program in "$build/delvar" "$build/bench/dense_bench"; do
  [ -x "$program" ] || { echo "interrupt: $program is missing; build it first" >&2; exit 2; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/bench/dense_bench" --write-seeds "$work" --seed-size $((size_mib << 20)) --filter "$kind"
file=$(find "$work" -name "dense-$kind" | head -n 1)
[ -n "$file" ] || { echo "interrupt: no kind named $kind" >&2; exit 2; }

# The whole scan, once, so that the delays fall inside it.
began=$EPOCHREALTIME
"$build/delvar" --list "$file" >/dev/null 2>&1 || true
whole_ms=$(awk -v a="$began" -v b="$EPOCHREALTIME" 'BEGIN { printf "%d", (b - a) * 1000 }')
echo "interrupt: $kind, $size_mib MiB, whole scan $whole_ms ms, $runs runs"

worst=0
failed=0
for ((run = 0; run < runs; run++)); do
  # From a tenth to nine tenths of the scan.
  delay_ms=$((whole_ms / 10 + whole_ms * 8 / 10 * run / (runs > 1 ? runs - 1 : 1)))
  "$build/delvar" --list "$file" >/dev/null 2>&1 &
  pid=$!
  sleep "$(awk -v d="$delay_ms" 'BEGIN { printf "%.3f", d / 1000 }')"
  sent=$EPOCHREALTIME
  kill -INT "$pid" 2>/dev/null || true
  status=0
  wait "$pid" || status=$?
  took_ms=$(awk -v a="$sent" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", (b - a) * 1000 }')
  echo "run $run: SIGINT after $delay_ms ms, exit $status after $took_ms ms"
  if [ "$status" != 130 ] || awk -v t="$took_ms" -v l="$limit_ms" 'BEGIN { exit !(t > l) }'; then
    failed=1
  fi
  worst=$(awk -v t="$took_ms" -v w="$worst" 'BEGIN { print (t > w ? t : w) }')
done
echo "interrupt: worst $worst ms (limit $limit_ms ms)"
exit "$failed"
