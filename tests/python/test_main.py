"""python3 -m korvan and the package's own documentation."""

import inspect
import os
import re
import subprocess
import sys

import pytest

import korvan
from conftest import read, run, sergen, tool
from korvan import xarray_backend


def korvan_m(*args, cwd=None):
    return subprocess.run([sys.executable, "-m", "korvan", *map(str, args)], capture_output=True, text=True, cwd=cwd)


@pytest.fixture
def rec(tmp):
    return sergen(tmp / "in.rec", sets="3", levels="2", density="2")


@pytest.mark.parametrize("args,status,out,err", [
    (["--help"], 0, r"info .*\n.*inventory .*\n.*timesum ", ""),
    ([], 2, "", "usage: python3 -m korvan COMMAND"),
    (["nosuch"], 2, "", "no command 'nosuch'"),
    (["inventory"], 2, "", "the following arguments are required: file"),
    (["timesum", "--help"], 0, "usage: python3 -m korvan timesum .*IN OUT", ""),
    (["info", "{rec}"], 0, r"in.rec: 6 pairs\nTEMP: GRID density 2, 10 x 5, 3 steps 6 to 18, 2 levels 20, 10\n", ""),
    (["info", "missing.rec"], 1, "", "No such file"),
    (["inventory", "{tmp}/text.rec"], 1, "", "text.rec"),
])
def test_commands_and_their_statuses(tmp, rec, args, status, out, err):
    (tmp / "text.rec").write_text("not a record file\n")
    r = korvan_m(*[a.format(rec=rec, tmp=tmp) for a in args], cwd=tmp)
    assert r.returncode == status, r.stderr
    assert re.search(out, r.stdout, re.S) if out else r.stdout == ""
    assert re.search(err, r.stderr) if err else r.stderr == ""


def test_inventory_and_timesum_commands_give_what_the_functions_give(tmp, rec):
    r = korvan_m("inventory", "--csv", rec)
    assert r.returncode == 0 and r.stdout == korvan.inventory(rec).to_csv(index=False)
    run(tool("korvan"), rec, tmp / "korvan.rec", tmp / "listing")
    for options in ([], ["--no-sync", "--threads", "2"]):
        r = korvan_m("timesum", *options, rec, tmp / "py.rec")
        assert r.returncode == 0 and r.stdout == f"{tmp / 'py.rec'}: 3 sets of 2 levels\n"
        assert read(tmp / "py.rec") == read(tmp / "korvan.rec")
    assert korvan_m("timesum", "--threads", "0", rec, tmp / "py.rec").returncode == 2


PUBLIC = [korvan.open, korvan.write, korvan.timesum, korvan.inventory, korvan.to_records, korvan.File.read,
          xarray_backend.KorvanBackendEntrypoint.open_dataset]


@pytest.mark.parametrize("function", PUBLIC, ids=lambda f: f.__qualname__)
def test_public_functions_say_their_arguments_exceptions_and_an_example(function):
    doc = inspect.getdoc(function)
    for section in ("Raises:", "Example:"):
        assert section in doc, f"{function.__qualname__}: no {section}"
    if len(inspect.signature(function).parameters) > 1:
        assert "Args:" in doc
    assert inspect.signature(function).return_annotation is not inspect.Signature.empty  # typed
    assert os.path.isfile(xarray_backend.URL[len("file://"):].split("#")[0])
