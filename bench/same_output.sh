#!/usr/bin/env bash
# Shows that two builds of the program find and save exactly the same: both list (--list --json)
# and save (--yes --json) the real files of ../shared/corpus-extra and the bundled demo file, in
# the plain and the extended scan, and the JSON lines and every saved file must be byte-identical.
# For a change that must not alter what is found:
#     bench/same_output.sh OLD/delvar NEW/delvar [MAKE_DEMO]
# MAKE_DEMO (default: tools/make_demo beside NEW) writes the demo file.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
old=$(realpath "${1:?usage: same_output.sh OLD_DELVAR NEW_DELVAR [MAKE_DEMO]}")
new=$(realpath "${2:?usage: same_output.sh OLD_DELVAR NEW_DELVAR [MAKE_DEMO]}")
make_demo=${3:-$(dirname "$new")/tools/make_demo}
corpus=${DELVARO_CORPUS_DIR:-$top/../shared/corpus-extra}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/in"
"$make_demo" "$work/in/GAME.DAT" >/dev/null
if [ -d "$corpus" ]; then
  # One copy of the tree, so that both builds see the same paths.
  cp -r "$corpus" "$work/in/corpus"
else
  echo "same_output: $corpus is missing; comparing on the demo file only" >&2
fi

# Runs one build in every mode; its JSON lines and saved files go under $work/<name>.
run() {
  local name=$1 binary=$2
  mkdir -p "$work/$name"
  for mode in plain extended; do
    local flags=()
    [ "$mode" = extended ] && flags=(-x)
    (cd "$work/in" && "$binary" --list --json -r "${flags[@]}" . \
      >"$work/$name/list-$mode.json" 2>/dev/null) || true
    # Saved into a folder of the same name for both, so that the JSON names the same paths.
    rm -rf "$work/out" && mkdir "$work/out"
    (cd "$work/in" && "$binary" --yes --json -r "${flags[@]}" -o ../out . \
      >"$work/$name/save-$mode.json" 2>/dev/null) || true
    mv "$work/out" "$work/$name/saved-$mode"
  done
}
run old "$old"
run new "$new"

status=0
for f in list-plain.json list-extended.json save-plain.json save-extended.json; do
  if ! cmp -s "$work/old/$f" "$work/new/$f"; then
    echo "same_output: $f differs:" >&2
    diff "$work/old/$f" "$work/new/$f" | head -n 20 >&2 || true
    status=1
  fi
done
for mode in plain extended; do
  if ! diff -r "$work/old/saved-$mode" "$work/new/saved-$mode" >/dev/null; then
    echo "same_output: the files saved in the $mode scan differ" >&2
    status=1
  fi
done
finds=$(cat "$work/new/list-plain.json" "$work/new/list-extended.json" | wc -l)
if [ "$status" -eq 0 ]; then
  echo "same_output: identical ($finds finds listed, $(find "$work/new" -type f -path '*saved*' | wc -l) files saved)"
fi
exit "$status"
