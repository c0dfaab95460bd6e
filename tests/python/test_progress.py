"""korvan.timesum's progress line and closing line on standard error, as korvan shows them:
on a real pseudo-terminal, into a pipe with KORVAN_PROGRESS=1, and never into the output."""

import os
import pty
import re
import subprocess
import tty

import pytest

import korvan
from conftest import read, sergen

ERASE = b"\r\x1b[K"
CLOSING = re.compile(rb"korvan\.timesum: (\d+) sets, (\d+) values, (\d+) bytes in \d+\.\d\d s, \d+ MB/s, "
                     rb"peak memory \d+ MB\n")
# The child prints nothing on success; a failure is named on standard output, never on the
# standard error under test.
CHILD = """
import sys, korvan
try:
    korvan.timesum(sys.argv[1], sys.argv[2], sync=False, progress=eval(sys.argv[3]))
except Exception as e:
    print(type(e).__name__, e)
    sys.exit(1)
"""


def child(inp, out, progress, setting, terminal):
    """Runs the time sum in a fresh interpreter: (status, stdout, stderr bytes)."""
    env = {k: v for k, v in os.environ.items() if k != "KORVAN_PROGRESS"}
    if setting is not None:
        env["KORVAN_PROGRESS"] = setting
    args = ["/usr/bin/python3", "-c", CHILD, str(inp), str(out), repr(progress)]
    if not terminal:
        r = subprocess.run(args, env=env, stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        return r.returncode, r.stdout, r.stderr
    master, slave = pty.openpty()
    tty.setraw(slave)  # the bytes as written, no newline translation
    try:
        r = subprocess.run(args, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=slave,
                           timeout=60)
    finally:
        os.close(slave)
    err = b""
    while True:
        try:
            chunk = os.read(master, 65536)
        except OSError:  # EIO: every writer of the terminal gone
            break
        if not chunk:
            break
        err += chunk
    os.close(master)
    return r.returncode, r.stdout, err


@pytest.fixture
def series(tmp):
    return sergen(tmp / "in.rec", sets="3", levels="2", density="2")


# (KORVAN_PROGRESS, progress=, standard error a terminal, what standard error shows)
@pytest.mark.parametrize("setting,progress,terminal,shows", [
    (None, None, True, "redrawn"),
    ("1", None, True, "redrawn"),
    (None, True, True, "redrawn"),
    ("0", True, True, "redrawn"),
    ("0", None, True, "nothing"),
    (None, False, True, "nothing"),
    ("1", False, True, "nothing"),
    (None, None, False, "nothing"),
    ("1", None, False, "lines"),
    (None, True, False, "lines"),
])
def test_progress_and_closing_line(tmp, series, setting, progress, terminal, shows):
    korvan.timesum(series, tmp / "plain.rec", sync=False, progress=False)
    status, out, err = child(series, tmp / "out.rec", progress, setting, terminal)
    assert (status, out) == (0, b""), err
    assert read(tmp / "out.rec") == read(tmp / "plain.rec")
    if shows == "nothing":
        assert err == b""
        return
    closing = CLOSING.search(err)
    assert closing and closing.end() == len(err), err
    assert [int(n) for n in closing.groups()] == [3, 3 * 2 * 10 * 5, os.path.getsize(series)]
    progress_lines = err[:closing.start()]
    if shows == "redrawn":
        # Each line drawn over the one before, and the last erased before the closing line.
        assert progress_lines.startswith(ERASE) and progress_lines.endswith(ERASE) and b"\n" not in progress_lines
        drawn = [line for line in progress_lines.split(ERASE) if line]
    else:
        assert ERASE not in err
        drawn = progress_lines.splitlines()
    assert drawn and all(re.fullmatch(rb"korvan\.timesum: \d+% of .*in\.rec(, \d+ MB/s.*)?", d) for d in drawn)


def test_a_failed_sum_erases_its_line_and_closes_nothing(tmp, series):
    data = read(series)
    (tmp / "cut.rec").write_bytes(data[:len(data) - 100])
    status, out, err = child(tmp / "cut.rec", tmp / "out.rec", None, None, True)
    assert status == 1 and out.startswith(b"FormatError"), out
    assert err.startswith(ERASE) and err.endswith(ERASE) and b"sets," not in err, err
    assert not os.path.exists(tmp / "out.rec")


@pytest.mark.parametrize("setting", ["2", "yes", "", " 1"])
def test_a_setting_the_programs_refuse_is_a_value_error(tmp, series, monkeypatch, setting):
    monkeypatch.setenv("KORVAN_PROGRESS", setting)
    with pytest.raises(ValueError, match=re.escape(f"KORVAN_PROGRESS is {setting!r}: give 0")):
        korvan.timesum(series, tmp / "out.rec")
    assert not os.path.exists(tmp / "out.rec")
    korvan.timesum(series, tmp / "out.rec", progress=False)  # a forced choice does not look at it
