"""The installed library and the module list the demo file as the program does."""
import json
import os
import shutil
import subprocess
import sys

import pytest

SOURCE = os.environ["DELVARO_SOURCE_DIR"]
BUILD = os.environ.get("DELVARO_BUILD_DIR", "")


def parsed(text):
    return [json.loads(line) for line in text.splitlines()]


def run(*command, **options):
    return subprocess.run(command, capture_output=True, text=True, check=True, **options).stdout


@pytest.mark.skipif(not BUILD or not shutil.which("cmake"), reason="needs the build and cmake")
@pytest.mark.skipif(bool(os.environ.get("DELVARO_SANITIZED")),
                    reason="a sanitized build's library links only into sanitized programs")
def test_a_program_on_the_installed_library_and_a_script_list_as_delvar(demo, tmp_path):
    path, modules = demo
    expected = parsed(run(os.environ["DELVARO_BINARY"], "--list", "--json", str(path)))
    assert len(expected) == len(modules)

    prefix = tmp_path / "prefix"
    run("cmake", "--install", BUILD, "--prefix", str(prefix))
    example = tmp_path / "example"
    run("cmake", "-S", os.path.join(SOURCE, "examples", "list_finds"), "-B", str(example),
        "-DCMAKE_PREFIX_PATH=" + str(prefix))
    run("cmake", "--build", str(example))
    assert parsed(run(str(example / "list_finds"), str(path))) == expected

    # The pkg-config file serves a build without CMake.
    pc = [str(p.parent) for p in prefix.rglob("delvaro.pc")]
    assert pc
    if shutil.which("pkg-config") and shutil.which("c++"):
        env = dict(os.environ, PKG_CONFIG_PATH=pc[0])
        flags = run("pkg-config", "--cflags", "--libs", "delvaro", env=env).split()
        program = tmp_path / "list_finds_pc"
        run("c++", os.path.join(SOURCE, "examples", "list_finds", "list_finds.cpp"),
            "-o", str(program), *flags)
        libdir = run("pkg-config", "--variable=libdir", "delvaro", env=env).strip()
        env["LD_LIBRARY_PATH"] = libdir
        assert parsed(run(str(program), str(path), env=env)) == expected

    script = os.path.join(SOURCE, "examples", "python", "list_finds.py")
    assert parsed(run(sys.executable, script, str(path))) == expected
