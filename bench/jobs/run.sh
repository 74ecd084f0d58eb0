#!/usr/bin/env bash
# Times batch runs over many files with -j 1 and with -j N against `cat` of the same warm files,
# and against `xargs -P N cat`: 10,000 small files (4 to 64 KiB, a tracker module in every
# tenth), 100 files of 10 MiB (a module in each) and one file of 4 GiB made of those. Prints one
# line a case: the seconds of each run (the best of five; "default" is a run without -j) and the
# speed-up of -j N over -j 1.
#
#   bench/jobs/run.sh [work-directory] [N]   (default /tmp/delvaro-jobs and the number of cores;
#                                             needs about 5.4 GiB; DELVARO_BUILD_JOBS sets the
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
make("small", 10000, lambda rng: rng.randrange(4 * 1024, 64 * 1024), 10)
make("large", 100, lambda rng: 10 << 20, 1)
PY

# The best of five wall-clock times of a command, in seconds: other work on the machine only
# ever adds to a run's time.
best() {
  local best=""
  for _ in 1 2 3 4 5; do
    local start end took
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1 || true
    end=$(date +%s.%N)
    took=$(echo "$end - $start" | bc)
    if [ -z "$best" ] || [ "$(echo "$took < $best" | bc)" = 1 ]; then best=$took; fi
  done
  printf '%.3f' "$best"
}

# One file of 4 GiB: the large files four times over, which -j splits into ranges.
if [ ! -f "$work/single.bin" ]; then
  for _ in 1 2 3 4; do cat "$work/large"/*; done > "$work/single.bin"
fi

printf '%-26s %8s %8s %8s %8s %8s %9s %9s\n' case cat "cat -P" "-j 1" "-j $jobs" default speed-up \
  "/ cat -P"
for input in small large single.bin; do
  path="$work/$input"
  files=("$path")
  [ -d "$path" ] && files=("$path"/*)
  cat "${files[@]}" >/dev/null  # warm the page cache
  c=$(best sh -c 'cat "$@" >/dev/null' sh "${files[@]}")
  # Every core reading the same files: what the disk and the page cache allow at the most.
  cp=$(best sh -c 'printf "%s\n" "$@" | xargs -P "$0" -n 8 cat >/dev/null' "$jobs" "${files[@]}")
  one=$(best "$delvar" -l -j 1 "$path")
  many=$(best "$delvar" -l -j "$jobs" "$path")
  default=$(best "$delvar" -l "$path")
  case $input in
    small) label="10,000 files of 4-64 KiB" ;;
    large) label="100 files of 10 MiB" ;;
    *) label="one file of 4 GiB" ;;
  esac
  printf '%-26s %8s %8s %8s %8s %8s %8.2fx %8.2fx\n' "$label" "$c" "$cp" "$one" "$many" \
    "$default" "$(echo "$one / $many" | bc -l)" "$(echo "$many / $cp" | bc -l)"
done
