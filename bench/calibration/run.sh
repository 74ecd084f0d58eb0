#!/usr/bin/env bash
# The calibration of the confidence levels: gathers real files and noise from Debian packages
# (bench/calibration/packages.tsv), the test fixtures and corpus-extra, runs the program over
# both and writes docs/CALIBRATION.md. Usage:
#   bench/calibration/run.sh [-p DELVAR] [-w SCRATCH] [-o TABLE] [-r RANDOM_MIB] [-i]
#     -p  the program measured (default build-release/delvar, else build/delvar)
#     -w  where the packages are fetched and unpacked and the noise made, kept between runs
#         (default /tmp/delvaro-calibration; about 4 GiB)
#     -o  the table written (default docs/CALIBRATION.md)
#     -r  MiB of seeded random bytes in the noise (default 1024)
#     -i  install the packages (apt-get install, through sudo where not root) instead of
#         fetching them with apt-get download and unpacking them with dpkg -x (no root needed)
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
program=""
work=/tmp/delvaro-calibration
table=$top/docs/CALIBRATION.md
random=1024
install=0
while getopts "p:w:o:r:i" opt; do
  case $opt in
    p) program=$OPTARG ;;
    w) work=$OPTARG ;;
    o) table=$OPTARG ;;
    r) random=$OPTARG ;;
    i) install=1 ;;
    *) sed -n '2,13p' "$0" >&2; exit 2 ;;
  esac
done
if [ -z "$program" ]; then
  program=$top/build-release/delvar
  [ -x "$program" ] || program=$top/build/delvar
fi
[ -x "$program" ] || { echo "no program at $program" >&2; exit 2; }
program=$(cd "$(dirname "$program")" && pwd)/$(basename "$program")
mkdir -p "$work/debs" "$work/root"
mapfile -t names < <(grep -v '^#' "$top/bench/calibration/packages.tsv" | cut -f2)

if [ "$install" = 1 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${names[@]}" >/dev/null
  # An installed package is measured where dpkg put it: link its files into the scratch tree.
  for p in "${names[@]}"; do
    [ -d "$work/root/$p" ] && continue
    dpkg-query -L "$p" | while read -r f; do
      if [ -f "$f" ] && [ ! -L "$f" ]; then
        mkdir -p "$work/root/$p$(dirname "$f")" && ln -f "$f" "$work/root/$p$f" 2>/dev/null ||
          cp "$f" "$work/root/$p$f"
      fi
    done
  done
else
  missing=()
  for p in "${names[@]}"; do
    [ -d "$work/root/$p" ] || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "fetching ${#missing[@]} packages into $work/debs" >&2
    (cd "$work/debs" && apt-get download -q "${missing[@]}" >/dev/null 2>&1) || {
      echo "apt-get download failed: run apt-get update first (as root), or use -i" >&2
      exit 1
    }
    for p in "${missing[@]}"; do
      deb=$(ls "$work/debs/${p}"_*.deb | head -1)
      dpkg -x "$deb" "$work/root/$p.part" && mv "$work/root/$p.part" "$work/root/$p"
    done
  fi
fi

python3 "$top/bench/calibration/calibrate.py" full --program "$program" --scratch "$work" \
  --table "$table" --random-mib "$random"
