import json
import os
import shutil
import subprocess
import sys
import urllib.parse

import pytest

pytest.importorskip("distributed")

EXAMPLE = os.path.join(os.environ["DELVARO_SOURCE_DIR"], "examples", "distributed",
                       "scan_cluster.py")


def test_two_local_workers_write_the_listing_of_each_file(demo, tmp_path):
    path, _ = demo
    tree = tmp_path / "tree"
    (tree / "sub").mkdir(parents=True)
    files = [tree / "GAME.DAT", tree / "sub" / "COPY.DAT", tree / "sub" / "EMPTY.BIN"]
    shutil.copy(path, files[0])
    shutil.copy(path, files[1])
    files[2].write_bytes(b"")
    out = tmp_path / "out"
    run = subprocess.run([sys.executable, EXAMPLE, "--local", "2", "--out", str(out), str(tree),
                          str(tmp_path / "missing.dat")],
                         capture_output=True, text=True, timeout=300)
    # The missing file is told and fails the run; the others are listed all the same.
    assert run.returncode == 1, run.stderr
    assert "missing.dat: no such file" in run.stderr
    assert sorted(os.listdir(out)) == sorted(
        urllib.parse.quote(str(f), safe="") + ".jsonl" for f in files)
    for f in files:
        listed = subprocess.run([os.environ["DELVARO_BINARY"], "--list", "--json", str(f)],
                                capture_output=True, text=True, check=True).stdout
        written = (out / (urllib.parse.quote(str(f), safe="") + ".jsonl")).read_text()
        assert [json.loads(l) for l in written.splitlines()] == \
            [json.loads(l) for l in listed.splitlines()], f
    assert len((out / (urllib.parse.quote(str(files[0]), safe="") + ".jsonl"))
               .read_text().splitlines()) == 3
