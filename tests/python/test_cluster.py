"""A series spread over several files, summed on a dask.distributed cluster of worker
processes that run in another directory, and written back: the bytes korvan writes for the
whole series."""

import os

import numpy as np
import xarray as xr
from distributed import Client, LocalCluster

import korvan
from conftest import read, run, sergen, tool
from korvan import xarray_backend


def test_open_mfdataset_cumsum_on_worker_processes_equals_korvan(tmp, monkeypatch):
    series = sergen(tmp / "series.rec", sets="9", levels="3", dims=("12", "8"), density="1")
    run(tool("korvan"), series, tmp / "korvan.rec", tmp / "listing")
    # Three files of three consecutive sets each.
    offsets = korvan.open(series).labels["offset"].tolist()
    whole = read(series)
    files = []
    for k, (a, b) in enumerate([(0, 9), (9, 18), (18, None)]):
        files.append(f"part{k}.rec")  # relative to this process's directory only
        (tmp / files[-1]).write_bytes(whole[offsets[a]:offsets[b] if b else None])
    (tmp / "elsewhere").mkdir()
    monkeypatch.chdir(tmp)

    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None) as cluster, \
            Client(cluster) as client:
        client.run(os.chdir, str(tmp / "elsewhere"))
        assert set(client.run(os.getcwd).values()) == {str(tmp / "elsewhere")}
        # Opened here, read there: the tasks carry the absolute paths.
        ds = xr.open_mfdataset(files, engine="korvan", chunks={}, combine="nested", concat_dim="time")
        assert ds.TEMP.chunks[:2] == ((1,) * 9, (3,))
        here = xarray_backend.decoded_records()
        korvan.to_records(ds.TEMP.cumsum("time"), tmp / "py.rec", density=1)
        decoded = client.run(xarray_backend.decoded_records)
        # Opened on the workers too, from absolute paths.
        again = xr.open_mfdataset([os.path.abspath(f) for f in files], engine="korvan", chunks={}, parallel=True,
                                  combine="nested", concat_dim="time")
        korvan.to_records(again.TEMP.cumsum("time"), tmp / "py2.rec", density=1)
    assert len(decoded) == 2 and sum(decoded.values()) == 27  # every record decoded once, in the workers
    assert xarray_backend.decoded_records() == here  # none here
    assert read(tmp / "py.rec") == read(tmp / "korvan.rec") == read(tmp / "py2.rec")
    assert np.array_equal(xr.open_dataset(tmp / "py.rec").time.values, np.arange(6, 60, 6))
