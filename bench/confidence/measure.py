#!/usr/bin/env python3
"""The figures of run.sh: runs the program on the inputs run.sh made and prints each target."""
import argparse
import json
import os
import subprocess
import sys
import time
from collections import Counter

MiB = 1024 * 1024


def finds(program, paths, *flags):
    """Every find of a batch listing, as the JSON objects it writes, and its summary line."""
    run = subprocess.run([program, "--list", "--json", *flags, "--", *paths],
                         capture_output=True, text=True, check=False)
    if run.returncode not in (0, 1):
        sys.exit(f"{program} failed ({run.returncode}): {run.stderr.strip()}")
    lines = [json.loads(line) for line in run.stdout.splitlines() if line.strip()]
    return lines, run.stderr.strip().splitlines()[-1] if run.stderr.strip() else ""


def by_format(listing):
    return ", ".join(f"{n} {f}" for f, n in Counter(x["ext"] for x in listing).most_common(8))


def show(name, value, target, met):
    print(f"{name:<58} {value:>14}   target {target:<10} {'met' if met else 'NOT MET'}")


def embed(reals, gaps, out, with_gaps):
    """The real files one after the other, with random bytes of 4 to 68 KiB between them when
    with_gaps; gives each file's offset."""
    offsets = []
    with open(gaps, "rb") as g, open(out, "wb") as o:
        gap = g.read(len(reals) * 70000 + 4096)
        at = 0
        for i, path in enumerate(reals):
            if with_gaps:
                size = 4096 + int.from_bytes(gap[4 * i:4 * i + 2], "little")
                o.write(gap[at % 1000:at % 1000 + size])
                at += size
            offsets.append(at)
            with open(path, "rb") as f:
                data = f.read()
            o.write(data)
            at += len(data)
        if with_gaps:
            o.write(gap[:4096])
    return offsets


def best_times(programs, path, runs=7):
    """The best of runs scans of path by each program, taken in turns so that the load of the
    machine falls on both alike. A small file is scanned several times a run, so that each run
    reads at least 1 GiB and the start of the program weighs little."""
    best = [None] * len(programs)
    paths = [path] * max(1, (1 << 30) // os.path.getsize(path))
    for _ in range(runs):
        for i, program in enumerate(programs):
            begin = time.perf_counter()
            subprocess.run([program, "--list", "--all", "--", *paths], capture_output=True,
                           check=False)
            took = time.perf_counter() - begin
            best[i] = took if best[i] is None else min(best[i], took)
    return best


def main():
    p = argparse.ArgumentParser()
    for name in ("program", "base", "work", "reals", "random", "random-x", "libs", "gaps"):
        p.add_argument("--" + name, required=True)
    p.add_argument("--verify", type=int, default=0)
    p.add_argument("--speed", type=int, default=0)
    a = p.parse_args()
    reals = [line for line in open(a.reals).read().splitlines() if line]
    size = os.path.getsize(a.random)
    print(f"program {a.program}; lengths from {a.base}; random input {size // MiB} MiB")

    listing, summary = finds(a.program, [a.random])
    show(f"finds at the default confidence in {size // MiB} MiB of random bytes", len(listing),
         "<= 2", len(listing) <= 2)
    print(f"    {by_format(listing)}\n    {summary}")
    listing, summary = finds(a.program, [a.random_x], "-x")
    show("with -x, 128 MiB of random bytes", len(listing), "<= 10", len(listing) <= 10)
    print(f"    {by_format(listing)}\n    {summary}")
    listing, summary = finds(a.program, [a.libs])
    total = sum(x["length"] for x in listing)
    show(f"bytes of finds in {os.path.getsize(a.libs) // MiB} MiB of shared libraries", total,
         "< 1 MiB", total < MiB)
    print(f"    {by_format(listing)}\n    {summary}")

    # No real file lost: the length each real file has alone (in the base build, every find
    # counted) must come back at the default confidence, embedded and back to back. With -x, so
    # that the 669, FLI and FLC files count too.
    expected = {}
    for path in reals:
        alone, _ = finds(a.base, [path], "--all", "-x")
        first = [x for x in alone if x["offset"] == 0]
        if not first:
            # A file only the program finds (a format or a mend newer than the base) is held to
            # the length the program gives it alone.
            alone, _ = finds(a.program, [path], "--all", "-x")
            first = [x for x in alone if x["offset"] == 0]
        if first:
            expected[path] = first[0]
    kept = [path for path in reals if path in expected]
    print(f"real files: {len(reals)}, {len(kept)} found at their first byte (by either build)")
    for path in reals:
        if path not in expected:
            print(f"    not found alone (left out): {path}")
    for path, x in expected.items():
        alone, _ = finds(a.program, [path], "-x")
        mine = [y for y in alone if y["offset"] == 0 and y["ext"] == x["ext"]]
        if not mine or mine[0]["length"] != x["length"]:
            print(f"    alone, not found at the default confidence: {path}")
        elif mine[0]["confidence"] != "high":
            print(f"    alone, {mine[0]['confidence']}: {os.path.basename(path)}"
                  f" ({mine[0]['reason']})")
    for with_gaps, name in ((True, "embedded in random bytes"), (False, "back to back")):
        out = os.path.join(a.work, "embedded.bin" if with_gaps else "back-to-back.bin")
        offsets = embed(kept, a.gaps, out, with_gaps)
        listing, _ = finds(a.program, [out], "-x")
        at = {}
        for x in listing:
            at.setdefault(x["offset"], []).append(x)
        lost = []
        for path, offset in zip(kept, offsets):
            want = expected[path]
            if not any(y["ext"] == want["ext"] and y["length"] == want["length"]
                       for y in at.get(offset, [])):
                lost.append(path)
        show(f"real files lost, {name}", len(lost), "0", not lost)
        for path in lost:
            print(f"    {path}: {[(y['ext'], y['length'], y['confidence']) for y in at.get(offsets[kept.index(path)], [])]}")

    if a.verify:
        failed = []
        verdicts = Counter()
        for path in kept:
            alone, _ = finds(a.program, [path], "--all", "-x", "--verify")
            mine = [y for y in alone if y["offset"] == 0]
            if mine:
                verdicts[json.dumps(mine[0].get("verified"))] += 1
            if mine and mine[0].get("verified") is False:
                failed.append(f"{os.path.basename(path)} ({mine[0].get('verify_reason', '')})")
        show("real files of a family with a decoder not verified", len(failed), "0", not failed)
        print("    verified: " + ", ".join(f"{n} {v}" for v, n in sorted(verdicts.items()))
              + " (null: no decoder for the format)")
        for f in failed:
            print(f"    {f}")
        listing, _ = finds(a.program, [a.random], "--all", "--verify")
        verified = [x for x in listing if x.get("verified") is True]
        show(f"verified finds in {size // MiB} MiB of random bytes (all confidences)",
             len(verified), "<= 1", len(verified) <= 1)
        print(f"    {by_format(verified)}")
    else:
        print("--verify: not available in this build")

    if a.speed:
        for path in (a.random, a.libs):
            mine, theirs = best_times([a.program, a.base], path)
            change = 100 * (mine / theirs - 1)
            show(f"scan time of {os.path.basename(path)}: {mine:.2f} s against {theirs:.2f} s",
                 f"{change:+.1f} %", "<= +5 %", change <= 5)


if __name__ == "__main__":
    main()
