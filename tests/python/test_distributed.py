import importlib.machinery
import json
import os
import random
import shutil
import subprocess
import sys
import types
import urllib.parse

import pytest

EXAMPLE = os.path.join(os.environ["DELVARO_SOURCE_DIR"], "examples", "distributed",
                       "scan_cluster.py")


def example():
    # Loaded from its file, as the example is no installed module.
    loader = importlib.machinery.SourceFileLoader("scan_cluster", EXAMPLE)
    module = types.ModuleType(loader.name)
    module.__file__ = EXAMPLE
    loader.exec_module(module)
    return module


def listing(path):
    listed = subprocess.run([os.environ["DELVARO_BINARY"], "--list", "--json", str(path)],
                            capture_output=True, text=True, check=True).stdout
    return [json.loads(line) for line in listed.splitlines()]


def big_file(demo, path):
    """The demo file four times over, each copy shifted so that modules cross the ranges' ends."""
    data = b""
    for shift in (0, 1000, 20000, 32000):
        data += b"\x80" * shift + demo.read_bytes()
    path.write_bytes(data)
    return path


def test_the_ranges_of_a_big_file_come_back_in_any_order_as_its_whole_listing(demo, tmp_path):
    scan_cluster = example()
    path = str(big_file(demo[0], tmp_path / "BIG.DAT"))
    size = os.path.getsize(path)
    ranges = scan_cluster.ranges_of(path, 32768)
    # Whole chunks, one after the other, the last one to the end and no shorter than the others.
    assert len(ranges) == size // 32768
    assert [begin for begin, _ in ranges] == [i * 32768 for i in range(len(ranges))]
    assert all(end == begin + 32768 for begin, end in ranges[:-1]) and ranges[-1][1] is None
    assert scan_cluster.ranges_of(path, 0) == [(0, None)]
    assert scan_cluster.ranges_of(path, size // 2 + 1) == [(0, None)]
    assert scan_cluster.ranges_of(str(tmp_path / "missing.dat"), 32768) == [(0, None)]

    results = [scan_cluster.scan_one(path, begin, end, None, "medium", None)
               for begin, end in ranges]
    random.Random(3).shuffle(results)
    gathered = scan_cluster.Gathered({path: ranges})
    done = [gathered.add(*result) for result in results]
    assert done[:-1] == [None] * (len(done) - 1)
    assert done[-1][0] == path and done[-1][2] is None
    assert done[-1][1] == listing(path)
    assert len(done[-1][1]) > 4

    # One range that could not be scanned fails the file.
    gathered = scan_cluster.Gathered({path: ranges})
    results[0] = (results[0][0], results[0][1], None, "cannot read " + path)
    done = [gathered.add(*result) for result in results]
    assert done[-1] == (path, None, "cannot read " + path)


def test_two_local_workers_write_the_listing_of_each_file(demo, tmp_path):
    pytest.importorskip("distributed")
    path, _ = demo
    tree = tmp_path / "tree"
    (tree / "sub").mkdir(parents=True)
    files = [tree / "GAME.DAT", tree / "sub" / "COPY.DAT", tree / "sub" / "EMPTY.BIN",
             tree / "sub" / "BIG.DAT"]
    shutil.copy(path, files[0])
    shutil.copy(path, files[1])
    files[2].write_bytes(b"")
    big_file(path, files[3])
    out = tmp_path / "out"
    # The big file is scanned in ranges by both workers.
    run = subprocess.run([sys.executable, EXAMPLE, "--local", "2", "--out", str(out),
                          "--range-size", "32768", str(tree), str(tmp_path / "missing.dat")],
                         capture_output=True, text=True, timeout=300)
    # The missing file is told and fails the run; the others are listed all the same.
    assert run.returncode == 1, run.stderr
    assert "missing.dat: no such file" in run.stderr
    assert sorted(os.listdir(out)) == sorted(
        urllib.parse.quote(str(f), safe="") + ".jsonl" for f in files)
    for f in files:
        written = (out / (urllib.parse.quote(str(f), safe="") + ".jsonl")).read_text()
        assert [json.loads(l) for l in written.splitlines()] == listing(f), f
    assert len((out / (urllib.parse.quote(str(files[0]), safe="") + ".jsonl"))
               .read_text().splitlines()) == 3
