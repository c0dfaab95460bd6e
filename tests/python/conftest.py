"""Shared fixtures of the Python tests: the tree's programs (sergen, korvan, recinfo) and
files made by them in a fresh temporary directory.

The suite runs the real xarray, Dask and distributed: a missing one ends the run naming the
Debian package that brings it, never a skip.
"""

import importlib
import os
import subprocess
import sys

import pytest

REQUIRED = [("numpy", "python3-numpy"), ("pandas", "python3-pandas"), ("xarray", "python3-xarray"),
            ("dask", "python3-dask"), ("distributed", "python3-distributed"), ("netCDF4", "python3-netcdf4")]
missing = []
for module, package in REQUIRED:
    try:
        importlib.import_module(module)
    except ImportError:
        missing.append(f"{module} (Debian package {package})")
if missing:
    raise RuntimeError(f"{sys.executable} cannot import {', '.join(missing)}: ./prerequisites.sh test installs it")

TOOLS = os.environ.get("KORVAN_TOOLS_DIR")
if not TOOLS or not os.path.isfile(os.path.join(TOOLS, "korvan")):
    raise RuntimeError("KORVAN_TOOLS_DIR must name the build folder holding korvan, sergen and recinfo (ctest sets it)")

import korvan  # noqa: E402 (after the checks above)

# The package under test is the build tree's, not an installed one.
assert os.path.realpath(korvan.__file__).startswith(os.path.realpath(TOOLS)), korvan.__file__


def tool(name):
    return os.path.join(TOOLS, name)


def run(*args, check=True):
    r = subprocess.run([str(a) for a in args], capture_output=True, text=True)
    if check and r.returncode != 0:
        raise AssertionError(f"{args} exited {r.returncode}: {r.stdout}{r.stderr}")
    return r


def sergen(path, **options):
    """sergen OUT --key value ...: keyword names with _ for -, True for a flag, a tuple for
    several values."""
    args = [tool("sergen"), path]
    for key, value in options.items():
        args.append("--" + key.replace("_", "-"))
        if value is True:
            continue
        args.extend(value if isinstance(value, tuple) else (value,))
    run(*args)
    return str(path)


def read(path):
    with open(path, "rb") as f:
        return f.read()


@pytest.fixture
def tmp(tmp_path):
    return tmp_path
