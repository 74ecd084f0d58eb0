import os
import subprocess

import pytest


@pytest.fixture
def demo(tmp_path):
    """The demo file and make_demo's manifest of its modules: (path, [(offset, length, ext)])."""
    path = tmp_path / "GAME.DAT"
    manifest = tmp_path / "manifest"
    subprocess.run([os.environ["DELVARO_MAKE_DEMO"], str(path), str(manifest)], check=True)
    modules = []
    for line in manifest.read_text().splitlines():
        offset, length, ext = line.split()[:3]
        modules.append((int(offset), int(length), ext))
    assert modules
    return path, modules
