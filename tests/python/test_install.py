"""cmake --install into a fresh prefix: the package, its files and its dist-info land in the
interpreter's site directory there, and xarray finds the engine from that alone."""

import glob
import os
import subprocess
import sys

from conftest import TOOLS, run, sergen

SCRIPT = """
import sys, xarray as xr, korvan
assert korvan.__file__.startswith(sys.argv[2]), korvan.__file__
ds = xr.open_dataset(sys.argv[1])
print(list(ds.data_vars), ds.TEMP.shape, ds.TEMP.attrs["record_density"])
"""


def test_installed_package_is_found_with_its_engine(tmp):
    run("cmake", "--install", TOOLS, "--prefix", tmp / "prefix")
    sites = glob.glob(str(tmp / "prefix" / "lib" / "python3*" / "*-packages"))
    assert len(sites) == 1
    site = sites[0]
    assert sorted(os.listdir(site)) == ["korvan", "korvan-1.0.dist-info"]
    assert sorted(os.listdir(os.path.join(site, "korvan-1.0.dist-info"))) == ["METADATA", "entry_points.txt"]
    assert glob.glob(os.path.join(site, "korvan", "_korvan.cpython-*.so"))
    rec = sergen(tmp / "in.rec", sets="2", levels="3", density="2")
    # A fresh interpreter that sees only the installed tree.
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    env["PYTHONPATH"] = site
    r = subprocess.run([sys.executable, "-c", SCRIPT, rec, site], capture_output=True, text=True, env=env, cwd=tmp)
    assert r.returncode == 0, r.stderr
    assert r.stdout == "['TEMP'] (2, 3, 5, 10) 2\n"
