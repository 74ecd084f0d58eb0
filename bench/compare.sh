#!/usr/bin/env bash
# Times `delvar --list` against `dd bs=32k` on the same warm files and prints each ratio, the peak
# memory, and the interactive scan in a real terminal against the batch scan.
#
#   bench/compare.sh [work-directory]     (default /tmp/delvaro-compare; needs about 3.5 GiB)
#
# The inputs are made here from fixed seeds and from files already on the machine; nothing is
# downloaded. Needs hyperfine, GNU time and tmux (Debian: hyperfine time tmux); installs them
# when apt-get is there and they are missing.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-/tmp/delvaro-compare}
mkdir -p "$work"

need=()
command -v hyperfine >/dev/null || need+=(hyperfine)
[ -x /usr/bin/time ] || need+=(time)
command -v tmux >/dev/null || need+=(tmux)
if [ ${#need[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -qq && DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${need[@]}" >/dev/null
fi

build="$top/build-release"
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DDELVARO_TESTS=OFF -DDELVARO_BENCH=OFF >/dev/null
cmake --build "$build" -j5 --target delvar make_demo >/dev/null
delvar="$build/delvar"
"$build/tools/make_demo" "$work/demo.dat" >/dev/null

# The inputs, each made once.
make_input() {  # name size kind
  local path="$work/$1"
  [ -f "$path" ] && [ "$(stat -c %s "$path")" -eq "$2" ] && return
  python3 - "$path" "$2" "$3" "$top" <<'EOF'
import glob, os, random, sys
path, size, kind, top = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
random.seed(20261223)
high = bytes(range(128, 256)) * 2  # maps every byte to 0x80 | byte: no signature begins so
with open(path, "wb") as out:
    written = 0
    def put(data):
        global written
        data = data[: size - written]
        out.write(data)
        written += len(data)
    if kind in ("random", "high"):
        while written < size:
            block = random.randbytes(1 << 24)
            put(block.translate(high) if kind == "high" else block)
    elif kind == "real":
        # 200 real files (the test fixtures, ../shared/corpus-extra, the demo file), one after
        # the other at random places in random bytes: what a game's data file is like.
        files = sorted(f for d in ("tests/detect", "../shared/corpus-extra")
                       for f in glob.glob(os.path.join(top, d, "**", "*"), recursive=True)
                       if os.path.isfile(f) and not f.endswith((".cpp", ".h", ".tsv", ".md")))
        files.append(os.path.join(os.path.dirname(path), "demo.dat"))
        embedded = [open(files[i % len(files)], "rb").read() for i in range(200)]
        gap = (size - sum(map(len, embedded))) // (len(embedded) + 1)
        for data in embedded:
            put(random.randbytes(random.randint(gap // 2, gap)))
            put(data)
        while written < size:
            put(random.randbytes(min(1 << 24, size - written)))
    elif kind == "riff":
        block = b"RIFF" * (1 << 22)
        while written < size:
            put(block)
    else:
        patterns = {"text": ["/usr/include/**/*.h", "/usr/share/doc/**/*.txt",
                             "/usr/share/doc/**/copyright", "/usr/share/man/**/*.[0-9]"],
                    "libs": ["/usr/lib/x86_64-linux-gnu/*.so*", "/usr/lib/*/*.so*"]}[kind]
        files = sorted({f for p in patterns for f in glob.glob(p, recursive=True)
                        if os.path.isfile(f) and not os.path.islink(f)})
        if not files:
            sys.exit("no %s files found on this machine" % kind)
        while written < size:
            for f in files:
                with open(f, "rb") as src:
                    put(src.read())
                if written >= size:
                    break
EOF
}

make_input random.bin $((1 << 30)) random
make_input real.bin $((1 << 30)) real
make_input text.bin $((256 << 20)) text
make_input libs.bin $((256 << 20)) libs
make_input riff.bin $((256 << 20)) riff
make_input riff4.bin $((1 << 30)) riff
make_input quiet.bin $((1 << 30)) high
truncate -s 4G "$work/sparse4g.bin"

best() {  # command: hyperfine's best of five runs, in seconds (the least disturbed by other load)
  hyperfine --warmup 1 --runs 5 --export-json "$work/h.json" -N "$1" >/dev/null 2>&1
  python3 -c "import json; print(min(json.load(open('$work/h.json'))['results'][0]['times']))"
}

printf '%s, %s cores\n' "$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //')" "$(nproc)"
printf '%-11s %10s %10s %8s %9s %10s\n' file size "dd s" "delvar s" "ratio" "MB/s"
for name in random real text libs riff riff4; do
  f="$work/$name.bin"
  d=$(best "dd if=$f of=/dev/null bs=32k")
  s=$(best "$delvar --list $f")
  python3 -c "
size = $(stat -c %s "$f")
print('%-11s %9dM %10.3f %8.3f %8.2fx %10.0f' % ('$name', size >> 20, $d, $s, $d / $s, size / $s / 1e6))"
done


# Many files: 10,000 small ones (1 to 64 KiB of random bytes, in 100 folders) scanned with -r
# against reading each with cat; and 1,000 names of a folder of 1,000 on the command line against
# naming the folder. Both through the shell, which expands the names.
if [ ! -f "$work/files.done" ]; then
  rm -rf "$work/small" "$work/names"
  python3 - "$work" <<'EOF'
import os, random, sys
random.seed(20261225)
for i in range(10000):
    folder = os.path.join(sys.argv[1], "small", "d%02d" % (i % 100))
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "f%05d.bin" % i), "wb") as out:
        out.write(random.randbytes(random.randint(1024, 65536)))
os.makedirs(os.path.join(sys.argv[1], "names"))
for i in range(1000):
    with open(os.path.join(sys.argv[1], "names", "f%04d.bin" % i), "wb") as out:
        out.write(random.randbytes(random.randint(1024, 65536)))
EOF
  touch "$work/files.done"
fi
best_shell() {  # as best, through the shell
  hyperfine --warmup 1 --runs 5 --export-json "$work/h.json" "$1" >/dev/null 2>&1
  python3 -c "import json; print(min(json.load(open('$work/h.json'))['results'][0]['times']))"
}
c=$(best_shell "find $work/small -type f -exec cat {} \\; >/dev/null")
s=$(best_shell "$delvar --list -r $work/small >/dev/null")
python3 -c "print('10,000 small files: find -exec cat %.3f s, delvar --list -r %.3f s: %.2fx' % ($c, $s, $s / $c))"
f=$(best_shell "$delvar --list -r $work/names >/dev/null")
n=$(best_shell "$delvar --list $work/names/* >/dev/null")
python3 -c "print('1,000 names in a folder of 1,000: %.3f s, the folder %.3f s: %.2fx' % ($n, $f, $n / $f))"

echo
echo "peak resident memory (delvar --list):"
for name in random sparse4g; do
  /usr/bin/time -v "$delvar" --list "$work/$name.bin" >/dev/null 2>"$work/time.txt" || true
  printf '  %-10s %s KiB\n' "$name" "$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time.txt")"
done

# The interactive scan of a file with no finds in an 80 x 25 terminal, from the program's start
# (stamped inside the pane, so that tmux's own start does not count) to "Scan completed" on the
# screen. Best of five, as the batch time is hyperfine's best of five.
echo
batch=$(best "$delvar --list $work/quiet.bin")
session="delvaro-compare-$$"
interactive=""
for run in 1 2 3 4 5; do
  rm -f "$work/started"
  tmux new-session -d -s "$session" -x 80 -y 25 \
    "cd $work && date +%s.%N > started && exec $delvar quiet.bin"
  until tmux capture-pane -p -t "$session" 2>/dev/null | grep -q "Scan completed"; do sleep 0.002; done
  end=$(date +%s.%N)
  tmux send-keys -t "$session" Enter
  sleep 0.2
  tmux kill-session -t "$session" 2>/dev/null || true
  interactive=$(python3 -c "
t = $end - $(cat "$work/started")
print(t if '$interactive' == '' else min(t, float('$interactive')))")
done
python3 -c "print('interactive %.3f s, batch %.3f s: %.2fx the batch scan' % ($interactive, $batch, $interactive / $batch))"
