#!/usr/bin/env bash
# How far the finds can be trusted: finds in seeded random bytes and in shared libraries at the
# default confidence, that no real file is lost, the decoders' verdicts, and the scan's speed
# against another build. Usage:
#   bench/confidence/run.sh [-p DELVAR] [-b BASE_DELVAR] [-w WORKDIR] [-s] [-q]
#     -p  the program measured (default build-release/delvar, else build/delvar)
#     -b  an earlier build: its lengths are the ones a real file must keep, and its speed is
#         the one compared with (without it, the program's own lengths are taken)
#     -w  where the input files are made and kept between runs (default /tmp/delvaro-confidence)
#     -s  leave out the speed comparison
#     -q  quick: 64 MiB of random bytes instead of 1 GiB (the figures are then not the targets')
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
program=""
base=""
work=/tmp/delvaro-confidence
speed=1
randomSize=$((1024 * 1024 * 1024))
while getopts "p:b:w:sq" opt; do
  case $opt in
    p) program=$OPTARG ;;
    b) base=$OPTARG ;;
    w) work=$OPTARG ;;
    s) speed=0 ;;
    q) randomSize=$((64 * 1024 * 1024)) ;;
    *) sed -n '2,12p' "$0" >&2; exit 2 ;;
  esac
done
if [ -z "$program" ]; then
  program=$top/build-release/delvar
  [ -x "$program" ] || program=$top/build/delvar
fi
[ -x "$program" ] || { echo "no program at $program" >&2; exit 2; }
mkdir -p "$work"
corpus=$top/../shared/corpus-extra

# Seeded random bytes: the AES-CTR key stream of a fixed key, the same on every machine.
random_bytes() {  # seed size file
  [ -f "$3" ] && [ "$(stat -c %s "$3")" -eq "$2" ] && return
  openssl enc -aes-128-ctr -nosalt -K "$(printf '%032x' "$1")" -iv 0 </dev/zero 2>/dev/null |
    head -c "$2" >"$3" || true  # the key stream ends when head has enough
}
random_bytes 1 "$randomSize" "$work/random-$randomSize.bin"
random_bytes 2 $((128 * 1024 * 1024)) "$work/random-x.bin"
random_bytes 3 $((64 * 1024 * 1024)) "$work/gaps.bin"

# 256 MiB of the machine's shared libraries, each file once, in name order.
libs=$work/libs.bin
if [ ! -f "$libs" ]; then
  find /usr/lib/x86_64-linux-gnu -maxdepth 1 -name '*.so*' -type f | sort |
    while read -r f; do cat "$f"; done 2>/dev/null | head -c $((256 * 1024 * 1024)) >"$libs" || true
fi

# The real files: the committed fixtures made by real tools and the corpus.
reals=$work/reals.txt
{
  find "$top/tests" -path '*/fixtures/*' -type f ! -name '*.md' ! -name '*.csv'
  [ -d "$corpus" ] && find "$corpus" -type f ! -name '*.md' ! -name '*.tsv'
} | sort >"$reals"

verify=1
: >"$work/empty"
"$program" --list --verify "$work/empty" >/dev/null 2>&1 || verify=0

python3 "$top/bench/confidence/measure.py" --program "$program" --base "${base:-$program}" \
  --work "$work" --reals "$reals" --random "$work/random-$randomSize.bin" \
  --random-x "$work/random-x.bin" --libs "$libs" --gaps "$work/gaps.bin" --verify "$verify" \
  --speed "$([ -n "$base" ] && echo "$speed" || echo 0)"
