"""Kind and name words of other bytes than printable UTF-8: every entry point of the package
gives the name with its bytes escaped, or the package's own error, never another exception;
the commands' output holds no byte a terminal would act on."""

import os
import subprocess
import sys

import numpy as np
import pytest
import xarray as xr

import korvan
from korvan.xarray_backend import KorvanBackendEntrypoint

# Bytes set into one 4-character word, after its first character.
BAD = {"lone 80": b"\x80", "ff": b"\xff", "lead c3 alone": b"\xc3", "c1 9b": b"\x9b", "u+009b": "\u009b".encode(),
       "u+202e": "\u202e".encode(), "esc": b"\x1b[2J"[:3], "nul": b"\x00", "del": b"\x7f", "newline": b"\n"}
# Byte offsets of the kind and name words within a pair's label record (after the 4-byte marker).
WORDS = {"kind": 4, "name": 20}


def damaged(tmp, field, pattern, pairs=(0,), keep=4):
    """2 sets x 2 levels of TEMP, the field of the given pairs set to 'T' + pattern + the rest
    of TEMP and the first `keep` pairs kept; the path and the word as the package gives it."""
    path = tmp / f"bad{len(pairs)}{keep}.rec"
    korvan.write(path, [(korvan.Label("GRID", s, "TEMP", lev, 2, 1, 0, 1), np.array([s, lev], float))
                        for s in (1, 2) for lev in (10, 20)])
    word = (b"T" + pattern + b"EMP")[:4]
    data = bytearray(path.read_bytes())
    size = len(data) // 4
    for k in pairs:
        data[k * size + WORDS[field]:k * size + WORDS[field] + 4] = word
    path.write_bytes(bytes(data[:keep * size]))
    return path, word.decode("utf-8", "surrogateescape")


@pytest.fixture(params=[(f, p) for f in WORDS for p in BAD], ids=lambda v: f"{v[0]}-{v[1]}")
def variant(request, tmp):
    field, pattern = request.param
    return (field, BAD[pattern]) + damaged(tmp, field, BAD[pattern])


def test_api_gives_the_bytes_escaped(variant, tmp):
    field, _, path, word = variant
    with korvan.open(path) as f:
        assert getattr(f.label(0), field) == word and f.labels[field][0] == word
        assert [p.values.ravel().tolist() for p in f] == [[1, 10], [1, 20], [2, 10], [2, 20]]
        # The label read back writes the same bytes.
        korvan.write(tmp / "copy.rec", list(f))
    assert (tmp / "copy.rec").read_bytes() == path.read_bytes()
    assert korvan.inventory(path)[field][0] == word


def test_engine_refuses_a_name_that_is_not_text(variant):
    field, _, path, word = variant
    for opened in (lambda: xr.open_dataset(path, engine=KorvanBackendEntrypoint),
                   lambda: xr.open_mfdataset([path], engine=KorvanBackendEntrypoint, combine="nested",
                                             concat_dim="time")):
        with pytest.raises(korvan.FormatError) as e:
            opened()
        assert e.value.file == str(path) and e.value.pair == 0
        assert word not in str(e.value) and str(path) in str(e.value)


def test_time_sums_give_a_result_or_their_own_error(variant, tmp):
    field, pattern, first, _ = variant
    # The word in every pair and the last pair cut off: refused, the name in the message.
    cut, word = damaged(tmp, field, pattern, pairs=range(4), keep=3)
    sums = (lambda p: korvan.timesum(p, tmp / "sum.rec"), lambda p: korvan.timesum_series([p], [tmp / "series.rec"]))
    for run in sums:
        assert tuple(run(first))[:2] == (1, 2)
        with pytest.raises(korvan.RefusedError) as e:
            run(cut)
        assert e.value.file == str(cut) and "INPUT ERROR" in str(e.value)
        assert field == "kind" or word in str(e.value)


def test_commands_write_no_raw_control_or_invalid_bytes(variant, tmp):
    field, pattern, first, _ = variant
    cut = damaged(tmp, field, pattern, pairs=range(4), keep=3)[0]
    (tmp / "out").mkdir()
    commands = [[c, str(p)] + extra for p in (first, cut) for c, extra in
                (("info", []), ("inventory", []), ("inventory", ["--csv"]), ("timesum", [str(tmp / "s.rec")]))]
    commands.append(["timesum-series", "--output-dir", str(tmp / "out"), str(cut)])
    script = ("import sys, korvan.__main__ as m\n"
              f"for argv in {commands!r}:\n"
              "    status = m.main(argv)\n"
              "    sys.stdout.flush()\n"
              "    assert status in (0, 1), (argv, status)\n")
    r = subprocess.run([sys.executable, "-c", script], capture_output=True, env={**os.environ, "LC_ALL": "C.UTF-8"})
    assert r.returncode == 0, r.stderr.decode("utf-8", "backslashreplace")
    assert r.stderr.count(b"INPUT ERROR") == 2
    for stream in (r.stdout, r.stderr):
        text = stream.decode("utf-8")  # strict: no invalid UTF-8 reaches the terminal
        assert all(c.isprintable() or c == "\n" for c in text), ascii(text)
