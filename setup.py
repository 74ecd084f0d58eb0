"""Builds the Python module with the project's CMake build: `pip install --no-build-isolation .`

Needs cmake, a C++20 compiler, ncursesw, pybind11 and the interpreter's headers (on Debian:
cmake g++ libncurses-dev pybind11-dev python3-dev).
"""
import os
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

TOP = Path(__file__).resolve().parent


class CMakeModule(Extension):
    def __init__(self, name):
        super().__init__(name, sources=[])


class BuildWithCMake(build_ext):
    def build_extension(self, ext):
        target = Path(self.get_ext_fullpath(ext.name)).resolve()
        build = Path(self.build_temp).resolve() / "cmake"
        modules = build / "module"
        subprocess.check_call([
            "cmake", "-S", str(TOP), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
            "-DDELVARO_TESTS=OFF", "-DDELVARO_BENCH=OFF",
            "-DPython_EXECUTABLE=" + sys.executable,
            "-DDELVARO_PYTHON_MODULE_DIR=" + str(modules),
        ])
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", str(os.cpu_count() or 1))
        subprocess.check_call(["cmake", "--build", str(build), "--target", "delvaro_python",
                               "-j", jobs])
        built = sorted(modules.glob("delvaro*.so"))
        if not built:
            raise RuntimeError("the CMake build made no Python module: are pybind11 and the "
                               "Python headers installed?")
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built[0], target)


setup(
    ext_modules=[CMakeModule("delvaro")],
    cmdclass={"build_ext": BuildWithCMake},
    # The module only: src/ holds C++, no Python package.
    packages=[],
    py_modules=[],
    # Apart from a CMake build in build/ that a developer may have.
    options={"build": {"build_base": "build-python"}, "egg_info": {"egg_base": "build-python"}},
)
