#!/usr/bin/env python3
"""Spreads the scan of many files over a Dask cluster through the delvaro Python module.

Each file is scanned by one task on some worker; the client writes the file's finds as JSON Lines
(one object a find, with the fields of `delvar --list --json`) into OUT/<file>.jsonl, where
<file> is the scanned path with its slashes escaped (urllib.parse.quote). A file that could not
be scanned gets no .jsonl; the client says why and exits with 1.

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


def scan_one(path, types, min_confidence, save):
    """Runs on a worker: the file's finds as dicts, or the reason it could not be scanned."""
    import delvaro

    try:
        finds = delvaro.scan(path, types=types, min_confidence=min_confidence)
        lines = []
        for find in finds:
            line = find.as_dict()
            if save:
                line["saved"] = find.save(save)
            lines.append(line)
        return path, lines, None
    except delvaro.Error as error:
        return path, None, str(error)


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
        # pure=False: a file scanned twice is scanned again, as it may have changed meanwhile.
        tasks = client.map(scan_one, files, types=types, min_confidence=args.min_confidence,
                           save=args.save, pure=False)
        for task in as_completed(tasks):
            path, lines, error = task.result()
            if error is not None:
                print("scan_cluster: " + error, file=sys.stderr)
                failed += 1
            else:
                write_lines(args.out, path, lines)
        print("scan_cluster: %d files scanned, %d could not be read"
              % (len(files) - failed, failed), file=sys.stderr)
    finally:
        client.close()
        if cluster is not None:
            cluster.close()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
