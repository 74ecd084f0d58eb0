#!/usr/bin/env python3
"""Spreads the scan of many files over a Dask cluster through the delvaro Python module.

Each file is scanned by one task on some worker, and a big one (twice --range-size or more) by one
task a range, so that many workers share it: each range hands on the finds found in it, and the
ranges' finds, put back in their order, are those of the whole file's scan. The client writes the
file's finds as JSON Lines (one object a find, with the fields of `delvar --list --json`) into
OUT/<file>.jsonl, where <file> is the scanned path with its slashes escaped (urllib.parse.quote).
A file that could not be scanned (any of its ranges) gets no .jsonl; the client says why and
exits with 1.

    # Two local worker processes, for a try on one machine:
    python3 scan_cluster.py --local 2 --out finds/ /data/cds/
    # A running cluster (dask-scheduler, dask-worker on each machine):
    python3 scan_cluster.py --scheduler tcp://10.0.0.1:8786 --out finds/ /data/cds/

The workers need the delvaro module (pip install --no-build-isolation . in the repository) and
must see the files under the same paths (a shared or copied file system); with --save, the finds
are saved by the workers into that folder, which must be shared as well.
"""
import argparse
import json
import os
import sys
import urllib.parse


def files_of(paths):
    """The files named, and those below the folders named, in sorted order."""
    for path in paths:
        if os.path.isdir(path):
            for folder, subfolders, names in os.walk(path):
                subfolders.sort()
                for name in sorted(names):
                    yield os.path.join(folder, name)
        else:
            yield path


# The scan's chunks are 32768 bytes: ranges of whole chunks give the whole scan's chunks exactly.
CHUNK = 32768


def ranges_of(path, range_size):
    """The (begin, end) ranges the file is scanned in; end None runs to the end of the file. A file
    under twice the range size, or one whose size cannot be had (its scan tells why), is one."""
    try:
        size = os.path.getsize(path)
    except OSError:
        size = 0
    if range_size <= 0 or size < 2 * range_size:
        return [(0, None)]
    ranges = []
    begin = 0
    # The last range takes what is left, from one range's size to just under two.
    while size - begin >= 2 * range_size:
        ranges.append((begin, begin + range_size))
        begin += range_size
    ranges.append((begin, None))
    return ranges


def scan_one(path, begin, end, types, min_confidence, save):
    """Runs on a worker: the range's finds as dicts, or the reason it could not be scanned."""
    import delvaro

    try:
        finds = delvaro.scan(path, types=types, min_confidence=min_confidence,
                             begin=begin, end=end)
        lines = []
        for find in finds:
            line = find.as_dict()
            if save:
                line["saved"] = find.save(save)
            lines.append(line)
        return path, begin, lines, None
    except delvaro.Error as error:
        return path, begin, None, str(error)


class Gathered:
    """The ranges' results of each file as they come in, any order; a file is done when all its
    ranges are: its finds are then those of its ranges in their order, or its first error."""

    def __init__(self, planned):
        self.waiting = {path: len(ranges) for path, ranges in planned.items()}
        self.parts = {path: {} for path in planned}
        self.errors = {}

    def add(self, path, begin, lines, error):
        """Takes one range's result; (path, finds, error) once the file is done, else None."""
        if error is not None:
            self.errors.setdefault(path, error)
        else:
            self.parts[path][begin] = lines
        self.waiting[path] -= 1
        if self.waiting[path] > 0:
            return None
        parts = self.parts.pop(path)
        if path in self.errors:
            return path, None, self.errors.pop(path)
        return path, [line for begin in sorted(parts) for line in parts[begin]], None


def write_lines(out, path, lines):
    """OUT/<escaped path>.jsonl, written whole under a temporary name first."""
    target = os.path.join(out, urllib.parse.quote(path, safe="") + ".jsonl")
    temporary = target + ".part"
    with open(temporary, "w", encoding="utf-8") as f:
        for line in lines:
            f.write(json.dumps(line, ensure_ascii=False) + "\n")
    os.replace(temporary, target)
    return target


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    where = parser.add_mutually_exclusive_group(required=True)
    where.add_argument("--scheduler", help="the address of a running Dask scheduler")
    where.add_argument("--local", type=int, metavar="N", help="start N local worker processes")
    parser.add_argument("--out", required=True, help="the folder of the .jsonl files")
    parser.add_argument("--types", help="only these types, as -t takes them (mod,s3m,xm)")
    parser.add_argument("--min-confidence", default="medium", choices=["high", "medium", "low"])
    parser.add_argument("--save", help="a folder the workers save every find into")
    parser.add_argument("--range-size", type=int, default=256 << 20, metavar="BYTES",
                        help="a file of twice this or more is scanned in ranges of it, rounded "
                             "up to whole 32768-byte chunks (0: every file whole; default 256 MiB)")
    parser.add_argument("paths", nargs="+", help="files and folders to scan")
    args = parser.parse_args(argv)

    from dask.distributed import Client, LocalCluster, as_completed

    os.makedirs(args.out, exist_ok=True)
    types = args.types.split(",") if args.types else None
    if args.local:
        cluster = LocalCluster(n_workers=args.local, threads_per_worker=1, processes=True,
                               dashboard_address=None)
        client = Client(cluster)
    else:
        cluster = None
        client = Client(args.scheduler)
    failed = 0
    try:
        files = list(files_of(args.paths))
        range_size = -(-max(args.range_size, 0) // CHUNK) * CHUNK
        # A path named twice is scanned once.
        planned = {path: ranges_of(path, range_size) for path in files}
        gathered = Gathered(planned)
        parts = [(path, begin, end) for path, ranges in planned.items() for begin, end in ranges]
        # pure=False: a file scanned twice is scanned again, as it may have changed meanwhile.
        tasks = client.map(scan_one, [p[0] for p in parts], [p[1] for p in parts],
                           [p[2] for p in parts], types=types,
                           min_confidence=args.min_confidence, save=args.save, pure=False)
        for task in as_completed(tasks):
            done = gathered.add(*task.result())
            if done is None:
                continue
            path, lines, error = done
            if error is not None:
                print("scan_cluster: " + error, file=sys.stderr)
                failed += 1
            else:
                write_lines(args.out, path, lines)
        print("scan_cluster: %d files scanned, %d could not be read"
              % (len(planned) - failed, failed), file=sys.stderr)
    finally:
        client.close()
        if cluster is not None:
            cluster.close()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
