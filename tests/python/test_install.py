"""cmake --install into a fresh prefix: the package, its files and its dist-info (with a
RECORD of every file) land in the interpreter's site directory there, and xarray finds the
engine from that alone."""

import base64
import glob
import hashlib
import os
import subprocess
import sys

from conftest import TOOLS, run, sergen

SCRIPT = """
import sys, xarray as xr, korvan
from korvan import xarray_backend
assert korvan.__file__.startswith(sys.argv[2]), korvan.__file__
ds = xr.open_dataset(sys.argv[1])
print(list(ds.data_vars), ds.TEMP.shape, ds.TEMP.attrs["record_density"])
print(xarray_backend.KorvanBackendEntrypoint.url)
"""


def test_installed_package_is_found_with_its_engine(tmp):
    run("cmake", "--install", TOOLS, "--prefix", tmp / "prefix")
    sites = glob.glob(str(tmp / "prefix" / "lib" / "python3*" / "*-packages"))
    assert len(sites) == 1
    site = sites[0]
    assert sorted(os.listdir(site)) == ["korvan", "korvan-1.0.dist-info"]
    dist_info = os.path.join(site, "korvan-1.0.dist-info")
    assert sorted(os.listdir(dist_info)) == ["METADATA", "RECORD", "entry_points.txt"]
    assert glob.glob(os.path.join(site, "korvan", "_korvan.cpython-*.so"))
    assert os.path.isfile(os.path.join(site, "korvan", "py.typed"))
    # RECORD: every file there, with its hash and size; nothing else.
    listed = {}
    for line in open(os.path.join(dist_info, "RECORD")).read().splitlines():
        path, digest, size = line.rsplit(",", 2)
        listed[path] = (digest, size)
    there = {os.path.relpath(os.path.join(d, n), site) for top in ("korvan", "korvan-1.0.dist-info")
             for d, _, names in os.walk(os.path.join(site, top)) for n in names}
    assert set(listed) == there
    for path, (digest, size) in listed.items():
        if path.endswith("RECORD"):
            assert (digest, size) == ("", "")
            continue
        data = open(os.path.join(site, path), "rb").read()
        assert digest == "sha256=" + base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
        assert size == str(len(data))
    rec = sergen(tmp / "in.rec", sets="2", levels="3", density="2")
    # A fresh interpreter that sees only the installed tree.
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    env["PYTHONPATH"] = site
    r = subprocess.run([sys.executable, "-c", SCRIPT, rec, site], capture_output=True, text=True, env=env, cwd=tmp)
    assert r.returncode == 0, r.stderr
    shape, url = r.stdout.splitlines()
    assert shape == "['TEMP'] (2, 3, 5, 10) 2"
    # The engine's url: the installed README's Python section.
    assert url == "file://" + os.path.join(site, "korvan", "README.md") + "#python"
    assert "## Python" in open(url[len("file://"):-len("#python")]).read()
    r = subprocess.run([sys.executable, "-m", "korvan", "--help"], capture_output=True, text=True, env=env, cwd=tmp)
    assert r.returncode == 0 and "inventory" in r.stdout, r.stderr
