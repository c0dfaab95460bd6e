"""What the engine opens it closes; a file replaced or changed after opening is refused; the
arrays and their pickles hold the absolute path."""

import gc
import os
import pickle
import threading

import numpy as np
import pytest
import xarray as xr

import korvan
from conftest import read, sergen


def descriptors():
    """The descriptors this process holds, once the files of earlier tests' garbage are let go."""
    gc.collect()
    return len(os.listdir("/proc/self/fd"))


def test_300_opens_and_closes_hold_no_descriptor(tmp):
    rec = sergen(tmp / "a.rec", sets="2", levels="2", density="2")
    expected = korvan.open(rec).read(3)
    held = descriptors()
    for k in range(100):
        ds = xr.open_dataset(rec, engine="korvan")
        assert np.array_equal(ds.TEMP[1, 1].values, expected)
        ds.close()
        with xr.open_dataset(rec, engine="korvan", chunks={}) as ds:
            assert np.array_equal(ds.TEMP[1, 1].values, expected)
        with korvan.open(rec) as f:
            assert np.array_equal(f.read(3), expected)
        assert f.closed
    assert descriptors() == held
    with pytest.raises(ValueError, match="closed"):
        f.read(0)


def test_open_mfdataset_in_a_with_block_closes_every_file(tmp):
    files = [sergen(tmp / f"p{k}.rec", sets="2", levels="2", start_step=str(6 + 12 * k)) for k in range(3)]
    held = descriptors()
    with xr.open_mfdataset(files, engine="korvan", combine="nested", concat_dim="time") as ds:
        assert ds.TEMP.shape[:2] == (6, 2)
        ds.TEMP.sum().values
        assert descriptors() == held + 3
    assert descriptors() == held


def test_open_files_are_bounded_by_xarrays_file_cache(tmp):
    files = [sergen(tmp / f"{k}.rec", sets="2", levels="1", start_step=str(6 + k)) for k in range(4)]
    held = descriptors()
    with xr.set_options(file_cache_maxsize=2):
        opened = [xr.open_dataset(f, engine="korvan") for f in files]
        assert descriptors() <= held + 2
        for _ in range(2):  # a file let go is opened again when it is read
            for f, ds in zip(files, opened):
                assert np.array_equal(ds.TEMP[1, 0].values, korvan.open(f).read(1))
                assert descriptors() <= held + 2
        for ds in opened:
            ds.close()
    assert descriptors() == held


def rewrite_in_place(path, other):
    with open(path, "r+b") as f:
        f.write(read(other))
    st = os.stat(path)
    os.utime(path, ns=(st.st_atime_ns, st.st_mtime_ns + 10**9))


def replace(path, other):
    os.replace(other, path)


@pytest.mark.parametrize("change", [replace, rewrite_in_place])
@pytest.mark.parametrize("cache", [128, 1])  # 1: the file was let go and is opened anew
def test_a_file_changed_after_opening_is_refused_at_the_next_read(tmp, change, cache):
    rec = sergen(tmp / "a.rec", sets="3", levels="2", density="1")
    other = sergen(tmp / "b.rec", sets="3", levels="2", density="1", name="U", start_step="7")  # same size
    with xr.set_options(file_cache_maxsize=cache):
        ds = xr.open_dataset(rec, engine="korvan")
        ds.TEMP[0, 0].values
        xr.open_dataset(other, engine="korvan")  # with a cache of 1, a.rec is let go
        change(rec, other)
        with pytest.raises(korvan.ChangedError, match=f"{rec}: the file was replaced or changed") as e:
            ds.TEMP[2, 1].values
        assert e.value.file == rec
        ds.close()


def test_lock_is_held_around_every_read(tmp):
    rec = sergen(tmp / "a.rec", sets="4", levels="3", density="2")

    class Counting:
        def __init__(self):
            self.lock, self.taken = threading.Lock(), 0

        def __enter__(self):
            self.lock.acquire()
            self.taken += 1

        def __exit__(self, *exc):
            self.lock.release()

    lock = Counting()
    with xr.open_dataset(rec, engine="korvan", chunks={}, lock=lock) as ds:
        assert np.array_equal(ds.TEMP.values, xr.open_dataset(rec, engine="korvan").TEMP.values)
    assert lock.taken == 4  # a chunk a step
    with xr.open_dataset(rec, engine="korvan", lock=threading.Lock()) as ds:
        ds.TEMP.load()


def test_arrays_and_their_pickles_hold_the_absolute_path(tmp, monkeypatch):
    sergen(tmp / "a.rec", sets="2", levels="2", density="2")
    (tmp / "elsewhere").mkdir()
    monkeypatch.chdir(tmp)
    ds = xr.open_dataset("a.rec", engine="korvan", chunks={})
    expected = korvan.open("a.rec").read(2)
    assert ds.TEMP.encoding["source"] == str(tmp / "a.rec") and korvan.open("a.rec").path == str(tmp / "a.rec")
    blob = pickle.dumps(ds.TEMP)
    monkeypatch.chdir(tmp / "elsewhere")
    assert np.array_equal(pickle.loads(blob)[1, 0].values, expected)
    assert np.array_equal(ds.TEMP[1, 0].values, expected)
