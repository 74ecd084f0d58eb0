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
  # A build that rates its finds is asked for every one of them, as a build without ratings gives.
  local all=()
  "$binary" --help 2>/dev/null | grep -q -- '--all' && all=(--all)
  for mode in plain extended; do
    local flags=("${all[@]}")
    [ "$mode" = extended ] && flags+=(-x)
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

# Fields that only one of the builds writes (a newer build's confidence, say) are left out of the
# comparison: what is found and cut must be the same, not the fields that describe it.
python3 - "$work/old" "$work/new" <<'PY'
import json, sys
old, new = sys.argv[1], sys.argv[2]
for name in ("list-plain.json", "list-extended.json", "save-plain.json", "save-extended.json"):
    a = [json.loads(l) for l in open(f"{old}/{name}")]
    b = [json.loads(l) for l in open(f"{new}/{name}")]
    keys = set().union(*[set(x) for x in a]) if a else set()
    keys &= set().union(*[set(x) for x in b]) if b else set()
    for path, lines in ((old, a), (new, b)):
        with open(f"{path}/{name}", "w") as out:
            for line in lines:
                out.write(json.dumps({k: v for k, v in line.items() if k in keys}) + "\n")
PY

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
