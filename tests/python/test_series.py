"""The series time sum over several files, on threads and on a LocalCluster of worker processes:
the outputs joined are korvan's output for the inputs joined, byte for byte, and what korvan
refuses for the joined inputs is refused with nothing written."""

import os
import signal
import subprocess
import sys
import threading
import time

import pytest
from distributed import Client, LocalCluster

import korvan
from conftest import read, run, sergen, tool

SETS = 2
LEVELS = 3


@pytest.fixture(scope="module")
def client():
    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None) as cluster, \
            Client(cluster) as c:
        yield c


def series(tmp, files, sets=SETS, levels=LEVELS, name="s", **options):
    """`files` files of `sets` sets each, the steps going on from file to file."""
    paths = []
    for k in range(files):
        step = {"start_step": str(6 + 6 * sets * k)}
        paths.append(sergen(tmp / f"{name}{k}.rec", sets=str(sets), levels=str(levels), **{**step, **options}))
    return paths


def joined(tmp, paths, name="joined.rec"):
    (tmp / name).write_bytes(b"".join(read(p) for p in paths))
    return tmp / name


def korvan_over(tmp, paths):
    """korvan's output for the inputs joined: the expected bytes."""
    run(tool("korvan"), joined(tmp, paths), tmp / "korvan.rec", tmp / "listing")
    return read(tmp / "korvan.rec")


def outputs_of(tmp, paths):
    (tmp / "out").mkdir(exist_ok=True)
    return [tmp / "out" / os.path.basename(p) for p in paths]


def unfinished(folder):
    return [n for n in os.listdir(folder) if ".korvan-unfinished-" in n]


@pytest.mark.parametrize("files, density, kind", [
    (1, "1", "GRID"), (2, "2", "GRID"), (7, "4", "GRID"), (7, "1", "GRID"), (2, "-2", "GRID"), (7, "0", "GRID"),
    (2, "2", "SPEC"), (7, "4", "FOUR"), (7, "1", "SPEC"),
])
@pytest.mark.parametrize("where", ["cluster", "threads"])
def test_outputs_joined_are_korvans_output_for_inputs_joined(tmp, client, where, files, density, kind):
    paths = series(tmp, files, density=density, kind=kind, dims=("12", "8"), word7="3003" if kind == "SPEC" else "0")
    outs = outputs_of(tmp, paths)
    got = korvan.timesum_series(paths, outs, client=client if where == "cluster" else None, parts=2)
    assert (got.sets, got.levels) == (SETS * files, LEVELS)
    assert b"".join(read(o) for o in outs) == korvan_over(tmp, paths)
    # Each output holds its own input's sets: as many pairs as its input.
    assert [len(korvan.open(o)) for o in outs] == [len(korvan.open(p)) for p in paths]
    assert unfinished(tmp / "out") == []


@pytest.mark.parametrize("parts", [1, 3])
def test_every_level_range_gives_the_same_bytes(tmp, parts):
    paths = series(tmp, 3, levels=5, density="3")
    outs = outputs_of(tmp, paths)
    assert korvan.timesum_series(paths, outs, parts=parts, threads=2).parts == parts
    assert b"".join(read(o) for o in outs) == korvan_over(tmp, paths)


def cut_last_pair(path):
    f = korvan.open(path)
    last = int(f.labels["offset"].iloc[-1])
    data = read(path)[:last]
    with open(path, "wb") as out:
        out.write(data)


# (what is changed, the file and pair the refusal names, korvan's status for the joined inputs
# or None where korvan sums them and the series refuses a file that does not hold whole sets)
REFUSALS = [
    ("shape", 1, 0, -8),
    ("levels", 2, None, -7),
    ("name", 1, None, None),
    ("cut", 0, 2 * LEVELS - 1, None),
]


@pytest.mark.parametrize("change, file, pair, status", REFUSALS)
def test_refusals_name_the_file_and_pair_and_write_nothing(tmp, client, change, file, pair, status):
    options = [{}, {}, {}]
    if change == "shape":
        options[1] = {"dims": ("12", "7")}
    elif change == "levels":
        options[2] = {"level_list": "30,20,5"}
    elif change == "name":
        options[1] = {"name": "PRES"}
    paths = [sergen(tmp / f"in{k}.rec", sets=str(SETS), levels=str(LEVELS), **{"dims": ("12", "8"), **o})
             for k, o in enumerate(options)]
    if change == "cut":
        cut_last_pair(paths[0])
    outs = outputs_of(tmp, paths)
    outs[0].write_bytes(b"old")
    with pytest.raises(korvan.RefusedError) as e:
        korvan.timesum_series(paths, outs, client=client)
    assert e.value.file == os.path.abspath(paths[file])
    assert e.value.pair == pair
    if status is not None:
        with pytest.raises(korvan.RefusedError) as k:
            korvan.timesum(joined(tmp, paths), tmp / "korvan.rec")
        assert (e.value.status, e.value.reason) == (k.value.status, k.value.reason)
    else:
        assert e.value.status == -7
    assert sorted(os.listdir(tmp / "out")) == ["in0.rec"] and read(outs[0]) == b"old"


@pytest.mark.parametrize("content, error", [
    (b"", korvan.RefusedError),  # no record of the series in it
    (b"not a record file\n", korvan.FormatError),
])
def test_an_empty_file_or_one_that_is_no_record_file_is_refused(tmp, content, error):
    paths = series(tmp, 2)
    (tmp / "bad.rec").write_bytes(content)
    paths.insert(1, str(tmp / "bad.rec"))
    outs = outputs_of(tmp, paths)
    with pytest.raises(error) as e:
        korvan.timesum_series(paths, outs)
    assert e.value.file == str(tmp / "bad.rec")
    assert os.listdir(tmp / "out") == []


def test_an_output_that_is_an_input_is_refused(tmp):
    paths = series(tmp, 2)
    with pytest.raises(korvan.RefusedError) as e:
        korvan.timesum_series(paths, [tmp / "o.rec", paths[0]])
    assert e.value.status == -5
    assert not (tmp / "o.rec").exists()


def test_workers_in_another_working_directory_take_the_clients_paths(tmp, client, monkeypatch):
    paths = series(tmp, 2)
    expected = korvan_over(tmp, paths)
    (tmp / "out").mkdir()
    monkeypatch.chdir(tmp)
    assert set(client.run(os.getcwd).values()) != {str(tmp)}
    korvan.timesum_series(["s0.rec", "s1.rec"], ["out/s0.rec", "out/s1.rec"], client=client)
    assert read(tmp / "out/s0.rec") + read(tmp / "out/s1.rec") == expected


def test_a_worker_killed_in_the_middle_of_a_run_leaves_korvans_bytes_or_a_named_failure(tmp):
    # Enough work per part that a part is still running when its worker is killed.
    paths = series(tmp, 4, sets=6, levels=8, density="1", dims=("193", "96"))
    expected = korvan_over(tmp, paths)
    outs = outputs_of(tmp, paths)
    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None) as cluster, \
            Client(cluster) as c:
        pids = c.run(os.getpid)
        result = {}

        def go():
            try:
                result["summary"] = korvan.timesum_series(paths, outs, client=c, parts=8, sync=False)
            except korvan.Error as e:
                result["error"] = e

        t = threading.Thread(target=go)
        t.start()
        killed = None
        deadline = time.monotonic() + 60
        while killed is None and t.is_alive() and time.monotonic() < deadline:
            busy = [w for w, tasks in c.processing().items() if tasks]
            if busy:
                killed = pids[busy[0]]
                os.kill(killed, signal.SIGKILL)
            time.sleep(0.005)
        t.join(120)
    assert not t.is_alive()
    assert killed is not None
    assert unfinished(tmp / "out") == []
    if "error" in result:
        assert "Killed" in str(result["error"]) and os.listdir(tmp / "out") == []
    else:
        assert b"".join(read(o) for o in outs) == expected


def cli(*args):
    return subprocess.run([sys.executable, "-m", "korvan", *map(str, args)], capture_output=True, text=True)


def test_command_line_exit_statuses(tmp, client):
    paths = series(tmp, 2)
    expected = korvan_over(tmp, paths)
    (tmp / "out").mkdir()
    ok = cli("timesum-series", "--scheduler", client.scheduler.address, "--output-dir", tmp / "out", *paths)
    assert ok.returncode == 0, ok.stderr
    assert read(tmp / "out/s0.rec") + read(tmp / "out/s1.rec") == expected

    usage = [cli("timesum-series", *paths), cli("timesum-series", "--output-dir", tmp / "none", *paths),
             cli("timesum-series", "--workers", "0", "--output-dir", tmp, *paths),
             cli("timesum-series", "--workers", "2", "--scheduler", "tcp://x:1", "--output-dir", tmp, *paths),
             cli("no-such-command")]
    assert [u.returncode for u in usage] == [2] * len(usage)

    other = sergen(tmp / "other.rec", sets="2", levels="3", dims=("5", "5"))
    (tmp / "refused").mkdir()
    refused = cli("timesum-series", "--output-dir", tmp / "refused", paths[0], other)
    assert refused.returncode == 1
    assert len(refused.stderr.splitlines()) == 1 and "other.rec" in refused.stderr
    assert os.listdir(tmp / "refused") == []
