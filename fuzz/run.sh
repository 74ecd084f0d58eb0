#!/usr/bin/env bash
# Builds the fuzz targets and runs them side by side for the given time (seconds, default 120);
# fails when any of them finds a crash, a leak, a hang, a failed invariant or too much memory.
#   fuzz/run.sh [seconds]
# DELVARO_FUZZ_BUILD_DIR (default build-fuzz) and DELVARO_FUZZ_WORK_DIR (default
# ${TMPDIR:-/tmp}/delvar-fuzz: the grown corpus, kept between runs, and the findings) move them.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-120}
build=${DELVARO_FUZZ_BUILD_DIR:-$PWD/build-fuzz}
work=${DELVARO_FUZZ_WORK_DIR:-${TMPDIR:-/tmp}/delvar-fuzz}
corpus_extra=$PWD/../shared/corpus-extra

# clang with its libFuzzer runtime; a fresh machine gets them from the distribution.
fuzzer_links() {
  printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n' |
    clang++ -x c++ -fsanitize=fuzzer,address,undefined - -o /dev/null 2>/dev/null
}
if ! command -v clang++ >/dev/null || ! fuzzer_links; then
  sudo=""
  if [ "$(id -u)" != 0 ]; then sudo=sudo; fi
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq clang
  clang_major=$(clang++ --version | sed -n 's/.*clang version \([0-9]*\).*/\1/p' | head -n 1)
  $sudo apt-get install -y -qq "libclang-rt-${clang_major}-dev" || true
  fuzzer_links || { echo "fuzz: clang cannot link a libFuzzer target" >&2; exit 1; }
fi

CC=clang CXX=clang++ cmake -S . -B "$build" -DDELVARO_FUZZ=ON -DDELVARO_TESTS=OFF \
  -DDELVARO_BENCH=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" --target scan_fuzzer detector_fuzzer library_fuzzer cost_fuzzer \
  dense_bench

# The seeds: the tests' fixtures and the real files beside the project, built afresh each run
# (the real files are never copied into the project). The detector target reads a choice byte and
# a position first: 0xFF in all five lets it find the detector and the position in the file.
seeds=$(mktemp -d)
trap 'rm -rf "$seeds"' EXIT
# The library target reads four bytes of options first: none but the least confidence, low.
mkdir -p "$seeds/scan" "$seeds/detector" "$seeds/library" "$seeds/cost"
n=0
while IFS= read -r -d '' file; do
  n=$((n + 1))
  cp "$file" "$seeds/scan/$n"
  cp "$file" "$seeds/cost/$n"
  { printf '\377\377\377\377\377'; cat "$file"; } >"$seeds/detector/$n"
  { printf '\0\0\0\0'; cat "$file"; } >"$seeds/library/$n"
done < <(find tests/detect tests/unpack -path '*/fixtures/*' -type f ! -name '*.md' ! -name '*.csv' -print0
         if [ -d "$corpus_extra" ]; then
           find "$corpus_extra" -type f ! -name '*.md' ! -name '*.tsv' -print0
         fi)
# And the hostile files of the benchmark, 4 KiB each: a candidate every few bytes, each walk
# running far, which random mutation would take long to build.
mkdir -p "$seeds/dense"
"$build/bench/dense_bench" --write-seeds "$seeds/dense" --seed-size 4096
for file in "$seeds/dense"/*; do
  n=$((n + 1))
  cp "$file" "$seeds/scan/$n"
  { printf '\377\377\377\377\377'; cat "$file"; } >"$seeds/detector/$n"
  { printf '\0\0\0\0'; cat "$file"; } >"$seeds/library/$n"
done
# The cost target sees each kind at 64 KiB, where its walks have room to run far.
"$build/bench/dense_bench" --write-seeds "$seeds/cost" --seed-size 65536
echo "fuzz: $n seed files, ${seconds} s per target, work folder $work"

mkdir -p "$work/findings"
pids=()
targets=(scan_fuzzer detector_fuzzer library_fuzzer cost_fuzzer)
for target in "${targets[@]}"; do
  name=${target%_fuzzer}
  mkdir -p "$work/corpus/$name"
  # A timeout is a walk that does not end within its bound; the memory limits catch growth
  # that a hostile header could drive. The cost target traps on work past its bound itself.
  "$build/fuzz/$target" "$work/corpus/$name" "$seeds/$name" \
    -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 -malloc_limit_mb=512 \
    -max_len=300000 -print_final_stats=1 -artifact_prefix="$work/findings/$name-" \
    >"$work/$name.log" 2>&1 &
  pids+=($!)
done

failed=0
for i in "${!pids[@]}"; do
  target=${targets[$i]%_fuzzer}
  if ! wait "${pids[$i]}"; then
    failed=1
    echo "fuzz: the $target target found a fault; its log ($work/$target.log) ends:" >&2
    tail -n 40 "$work/$target.log" >&2
  fi
  grep -E '^stat::number_of_executed_units|^#[0-9]+.*DONE' "$work/$target.log" | tail -n 2 || true
done
if [ "$failed" != 0 ]; then
  echo "fuzz: inputs that show the faults are in $work/findings" >&2
  exit 1
fi
echo "fuzz: no findings"
