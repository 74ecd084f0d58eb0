#!/usr/bin/env bash
# Times batch runs over many files with -j 1 and with -j N against `cat` of the same warm files:
# 10,000 small files (1 to 16 KiB, a tracker module in every tenth) and 100 files of 10 MiB (a
# module in each). Prints one line a case: the seconds of each run (the best of three; "default"
# is a run without -j) and the speed-up of -j N over -j 1.
#
#   bench/jobs/run.sh [work-directory] [N]   (default /tmp/delvaro-jobs and the number of cores;
#                                             needs about 1.2 GiB; DELVARO_BUILD_JOBS sets the
#                                             build's parallel jobs)
#
# The inputs are made here from a fixed seed; nothing is downloaded.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
work=${1:-/tmp/delvaro-jobs}
jobs=${2:-$(nproc)}
mkdir -p "$work"

build="$top/build-release"
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DDELVARO_TESTS=OFF -DDELVARO_BENCH=OFF \
  -DDELVARO_PYTHON=OFF >/dev/null
cmake --build "$build" -j"${DELVARO_BUILD_JOBS:-$(nproc)}" --target delvar make_demo >/dev/null
delvar="$build/delvar"
"$build/tools/make_demo" "$work/demo.dat" "$work/demo.manifest" >/dev/null

# The inputs, made once: random bytes of a fixed seed with the demo file's first module inside.
python3 - "$work" <<'PY'
import os, random, sys
work = sys.argv[1]
demo = open(os.path.join(work, "demo.dat"), "rb").read()
offset, length = map(int, open(os.path.join(work, "demo.manifest")).readline().split()[:2])
module = demo[offset:offset + length]
def make(folder, count, sizes, every):
    path = os.path.join(work, folder)
    if os.path.isdir(path) and len(os.listdir(path)) == count:
        return
    os.makedirs(path, exist_ok=True)
    rng = random.Random(25)
    for i in range(count):
        data = bytearray(rng.randbytes(sizes(rng)))
        if i % every == 0 and len(data) > len(module):
            at = rng.randrange(0, len(data) - len(module))
            data[at:at + len(module)] = module
        with open(os.path.join(path, "F%05d.BIN" % i), "wb") as f:
            f.write(data)
make("small", 10000, lambda rng: rng.randrange(1024, 16 * 1024), 10)
make("large", 100, lambda rng: 10 << 20, 1)
PY

# The best of three wall-clock times of a command, in seconds.
best() {
  local best=""
  for _ in 1 2 3; do
    local start end took
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1 || true
    end=$(date +%s.%N)
    took=$(echo "$end - $start" | bc)
    if [ -z "$best" ] || [ "$(echo "$took < $best" | bc)" = 1 ]; then best=$took; fi
  done
  printf '%.2f' "$best"
}

printf '%-26s %8s %8s %8s %8s %9s\n' case cat "-j 1" "-j $jobs" default speed-up
for folder in small large; do
  cat "$work/$folder"/* >/dev/null  # warm the page cache
  c=$(best sh -c "cat '$work/$folder'/* >/dev/null")
  one=$(best "$delvar" -l -j 1 "$work/$folder")
  many=$(best "$delvar" -l -j "$jobs" "$work/$folder")
  default=$(best "$delvar" -l "$work/$folder")
  label=$([ "$folder" = small ] && echo "10,000 files of 1-16 KiB" || echo "100 files of 10 MiB")
  printf '%-26s %8s %8s %8s %8s %8.1fx\n' "$label" "$c" "$one" "$many" "$default" \
    "$(echo "$one / $many" | bc -l)"
done
