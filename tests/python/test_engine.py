"""The xarray engine "korvan", writing back with to_records, the time sum and the inventory."""

import pickle
import re

import numpy as np
import pytest
import xarray as xr

import korvan
from conftest import read, run, sergen, tool
from korvan import xarray_backend


def test_engine_is_guessed_for_record_files_only(tmp):
    rec = sergen(tmp / "a.rec", sets="2", levels="2", density="1")
    assert "korvan" in xr.backends.list_engines()  # through the dist-info's entry point
    ds = xr.open_dataset(rec)
    assert list(ds.data_vars) == ["TEMP"]
    xr.Dataset({"v": ("x", np.arange(3.0))}).to_netcdf(tmp / "x.nc")
    entry = xarray_backend.KorvanBackendEntrypoint()
    assert entry.guess_can_open(rec) and not entry.guess_can_open(str(tmp / "x.nc"))
    assert not entry.guess_can_open(str(tmp / "missing.rec"))
    assert list(xr.open_dataset(tmp / "x.nc").data_vars) == ["v"]  # netCDF is still netCDF's
    (tmp / "short.rec").write_bytes(b"\x00\x00\x00\x40" + bytes(20))
    assert not entry.guess_can_open(str(tmp / "short.rec"))


def test_dataset_layout_kinds_and_attributes(tmp):
    sergen(tmp / "t.rec", sets="3", levels="2", dims=("5", "4"), density="2", start_step="2024010100", step_inc="6")
    sergen(tmp / "s.rec", sets="3", levels="2", dims=("3", "2"), density="1", kind="SPEC", name="VORT", word7="3",
           start_step="2024010100", step_inc="6")
    whole = tmp / "both.rec"
    whole.write_bytes(read(tmp / "t.rec") + read(tmp / "s.rec"))
    ds = xr.open_dataset(whole, engine="korvan")
    t, v = ds.TEMP, ds.VORT
    assert t.dims == ("time", "level", "y", "x") and t.shape == (3, 2, 4, 5) and t.dtype == np.float64
    assert v.dims == ("time", "level", "y_VORT", "x_VORT") and v.dtype == np.complex128
    # The label words without a dimension under rec2nc's attribute names.
    assert t.attrs == {"record_kind": "GRID", "record_name": "TEMP", "record_word7": 0, "record_density": 2}
    assert v.attrs["record_word7"] == 3 and v.attrs["record_kind"] == "SPEC"
    assert ds.level.values.tolist() == [20, 10] and ds.level.attrs == {"long_name": "level", "axis": "Z"}
    f = korvan.open(whole)
    assert np.array_equal(t.values[2, 1], f.read(5)) and np.array_equal(v.values[1, 0], f.read(8))
    assert list(xr.open_dataset(whole, engine="korvan", names="TEMP").data_vars) == ["TEMP"]
    with pytest.raises(ValueError, match="steps_as='integer'"):
        xr.open_dataset(sergen(tmp / "i.rec"), engine="korvan", steps_as="date")
    assert list(xr.open_dataset(whole, engine="korvan", drop_variables=["VORT"]).data_vars) == ["TEMP"]

    korvan.write(tmp / "txt.rec", [(korvan.Label("CHAR", 6 * k, "NOTE", 1, 1, 1, 0, 1), f"step {k:3d}")
                                   for k in range(1, 3)])
    note = xr.open_dataset(tmp / "txt.rec", engine="korvan").NOTE
    assert note.dims == ("time", "level") and note.values[:, 0].tolist() == ["step   1", "step   2"]


def test_names_of_other_steps_are_refused_or_get_dims_of_their_own(tmp):
    sergen(tmp / "t.rec", sets="3", levels="2")
    sergen(tmp / "u.rec", sets="2", levels="3", name="U")
    both = tmp / "both.rec"
    both.write_bytes(read(tmp / "t.rec") + read(tmp / "u.rec"))
    with pytest.raises(ValueError, match=r"names=.*dims_per_name=True"):
        xr.open_dataset(both, engine="korvan")
    ds = xr.open_dataset(both, engine="korvan", dims_per_name=True)
    assert ds.TEMP.dims == ("time", "level", "y", "x") and ds.U.dims == ("time_U", "level_U", "y", "x")
    assert ds.U.shape[:2] == (2, 3)
    assert xr.open_dataset(both, engine="korvan", names=["U"]).U.dims[0] == "time"
    gap = tmp / "gap.rec"
    last = korvan.open(tmp / "t.rec").labels["offset"].iloc[-1]
    gap.write_bytes(read(tmp / "t.rec")[:last])  # the last level of the last set missing
    with pytest.raises(ValueError, match="incomplete"):
        xr.open_dataset(gap, engine="korvan")


def test_lazy_one_record_per_read_and_per_chunk(tmp):
    rec = sergen(tmp / "a.rec", sets="5", levels="4", dims=("8", "6"), density="3")
    before = xarray_backend.decoded_records()
    ds = xr.open_dataset(rec, engine="korvan")
    assert xarray_backend.decoded_records() == before  # opening reads the labels only
    one = ds.TEMP.isel(time=3, level=2).values
    assert xarray_backend.decoded_records() == before + 1 and np.array_equal(one, korvan.open(rec).read(14))
    ds.TEMP.isel(time=slice(1, 3), level=1, x=slice(0, 2)).values
    assert xarray_backend.decoded_records() == before + 3
    # One chunk a step with all its levels: a sum over time runs a task a step.
    chunked = xr.open_dataset(rec, engine="korvan", chunks={})
    assert chunked.TEMP.chunks == ((1,) * 5, (4,), (6,), (8,))
    assert np.array_equal(chunked.TEMP[4, 3].values, korvan.open(rec).read(19))
    # The lazy array pickles as its path and index, for Dask's worker processes.
    back = pickle.loads(pickle.dumps(chunked.TEMP))
    assert np.array_equal(back.values, ds.TEMP.values)


@pytest.mark.parametrize("density", [1, 2, 4])
def test_cumsum_and_timesum_equal_korvan(tmp, density):
    rec = sergen(tmp / "in.rec", sets="4", levels="3", dims=("9", "7"), density=str(density))
    run(tool("korvan"), rec, tmp / "korvan.rec", tmp / "listing")
    assert korvan.timesum(rec, tmp / "inproc.rec") == (4, 3)
    assert read(tmp / "inproc.rec") == read(tmp / "korvan.rec")
    for threads in (1, 2, 4):  # korvan's bytes at every setting
        assert korvan.timesum(rec, tmp / "fast.rec", sync=False, threads=threads) == (4, 3)
        assert read(tmp / "fast.rec") == read(tmp / "korvan.rec")
    # korvan re-quantises its running sum at every set above density 1: only there do the
    # additions of cumsum give its bytes.
    if density == 1:
        korvan.to_records(xr.open_dataset(rec).TEMP.cumsum("time"), tmp / "py.rec", density=1)
        assert read(tmp / "py.rec") == read(tmp / "korvan.rec")
    # Read and written back as it stands: the same file (quantised values pack to their codes).
    xr.open_dataset(rec).korvan.to_records(tmp / "back.rec")
    assert read(tmp / "back.rec") == read(rec)


def test_round_trip_of_several_names_text_and_dates(tmp):
    pairs = []
    for step in (2024010100, 2024010106):
        pairs.append((korvan.Label("LABL", step, "INFO", 0, 10, 1, 0, 1), f"set {step}"))
        for name in ("TEMP", "U"):
            for level in (850, 500):
                pairs.append((korvan.Label("GRID", step, name, level, 3, 2, 0, 1),
                              np.arange(6.0).reshape(2, 3) * level + step % 100 - (name == "U")))
    korvan.write(tmp / "a.rec", pairs)
    korvan.write(tmp / "grids.rec", [p for p in pairs if p[0].kind == "GRID"])
    # Set by set, each name's levels in turn: the file as it was.
    for decode_times in (False, True):
        ds = xr.open_dataset(tmp / "a.rec", engine="korvan", names=["TEMP", "U"], decode_times=decode_times)
        korvan.to_records(ds, tmp / "b.rec")
        assert read(tmp / "b.rec") == read(tmp / "grids.rec"), decode_times
    # The text name has levels of its own; written name after name, it reads back the same.
    ds = xr.open_dataset(tmp / "a.rec", engine="korvan", dims_per_name=True)
    assert ds.INFO.dims == ("time", "level") and ds.INFO.values[1, 0] == "set 2024010106".ljust(80)
    assert ds.TEMP.dims == ds.U.dims == ("time_TEMP", "level_TEMP", "y", "x")
    ds.korvan.to_records(tmp / "c.rec")
    again = xr.open_dataset(tmp / "c.rec", engine="korvan", dims_per_name=True)
    xr.testing.assert_identical(again.drop_attrs() if hasattr(again, "drop_attrs") else again.assign_attrs(source=""),
                                ds.assign_attrs(source=""))


def test_timesum_raises_on_a_refused_input(tmp):
    rec = sergen(tmp / "a.rec", sets="3", levels="2", density="1")
    last = korvan.open(rec).labels["offset"].iloc[-1]
    (tmp / "partial.rec").write_bytes(read(rec)[:last])  # the last set lacks a level
    with pytest.raises(korvan.RefusedError) as e:
        korvan.timesum(tmp / "partial.rec", tmp / "out.rec")
    assert e.value.status < 0
    assert not (tmp / "out.rec").exists()
    with pytest.raises(FileNotFoundError):
        korvan.timesum(tmp / "none.rec", tmp / "out.rec")
    with pytest.raises(ValueError, match="threads=0: 1 to 64"):
        korvan.timesum(rec, tmp / "out.rec", threads=0)


def test_inventory_agrees_with_recinfo(tmp):
    sergen(tmp / "g.rec", sets="2", levels="2", density="3", dims=("11", "3"))
    sergen(tmp / "s.rec", sets="1", levels="1", kind="SPEC", density="2", dims=("4", "2"), word7="3", name="VORT")
    whole = tmp / "all.rec"
    whole.write_bytes(read(tmp / "g.rec") + read(tmp / "s.rec"))
    table = korvan.inventory(whole)
    listed = [line for line in run(tool("recinfo"), whole).stdout.splitlines() if re.match(r"^ +[A-Z]{4} +-?[0-9]", line)]
    assert len(listed) == len(table) == 5
    for line, row in zip(listed, table.itertuples()):
        fields = line.split()
        assert fields[:9] == [row.kind, str(row.step), row.name, str(row.level), str(row.dim1), str(row.dim2),
                              str(row.word7), str(row.density), str(row.values)]
        assert fields[9:] == [f"{row.min:.7E}", f"{row.max:.7E}", f"{row.mean:.7E}"]
