"""The engine and rec2nc speak one vocabulary: CF time, coordinates with axis, the label
words as record_* attributes and encoding on every variable, so that the engine's Dataset
written by to_netcdf is dated by cdo and read back by nc2rec and to_records unchanged."""

import cftime
import numpy as np
import pytest
import xarray as xr

import korvan
from conftest import read, run, sergen, tool


def dated(tmp, steps, **extra):
    """A file of TEMP at the given steps, 2 levels, density 2."""
    path = tmp / "in.rec"
    korvan.write(path, [(korvan.Label("GRID", s, "TEMP", lev, 4, 3, 0, 2), np.arange(12.0).reshape(3, 4) * t + lev)
                        for t, s in enumerate(steps) for lev in (850, 500)])
    return path


@pytest.mark.parametrize("steps,options,values", [
    ([2024010100, 2024010106], {}, np.array(["2024-01-01T00", "2024-01-01T06"], "datetime64[ns]")),
    ([2024010100, 2024010106], {"decode_times": False}, [2024010100, 2024010106]),
    ([6, 12], {}, [6, 12]),
    ([2024010100, 6], {}, [2024010100, 6]),  # not every step a date
    ([2000023000, 2000030100], {"calendar": "360_day"},
     [cftime.datetime(2000, 2, 30, 0, calendar="360_day"), cftime.datetime(2000, 3, 1, 0, calendar="360_day")]),
    ([2024010100, 2024010106], {"use_cftime": True},
     [cftime.datetime(2024, 1, 1, h, calendar="proleptic_gregorian") for h in (0, 6)]),
    ([2001022900], {"calendar": "noleap"}, [2001022900]),  # no date of that calendar
])
def test_time_is_decoded_when_every_step_is_a_date(tmp, steps, options, values):
    ds = xr.open_dataset(dated(tmp, steps), engine="korvan", **options)
    assert list(ds.time.values) == list(values)
    assert ds.time.attrs["axis"] == "T" and ds.time.attrs["standard_name"] == "time"
    if ds.time.dtype.kind == "i" and not options:
        # The steps as they stand, in rec2nc's units.
        assert ds.time.attrs["units"] == "hours since 1900-01-01 00:00:00"


def test_every_variable_has_its_encoding(tmp):
    ds = xr.open_dataset(dated(tmp, [2024010100, 2024010106]), engine="korvan")
    enc = ds.TEMP.encoding
    assert enc["dtype"] == np.float64 and enc["source"] == str(tmp / "in.rec") and enc["original_shape"] == (2, 2, 3, 4)
    assert enc["record_density"] == 2 and enc["preferred_chunks"] == {"time": 1, "level": 2, "y": 3, "x": 4}
    assert ds.time.encoding == {"units": "hours since 2024-01-01 00:00:00", "calendar": "proleptic_gregorian",
                                "dtype": np.int64}
    with pytest.raises(ValueError, match="step 6 is not a date YYYYMMDDHH of the proleptic_gregorian calendar"):
        xr.open_dataset(dated(tmp, [6]), engine="korvan", steps_as="date")


def cdo_dates(path):
    return run("cdo", "-s", "showtimestamp", path).stdout.split()


@pytest.mark.parametrize("steps,calendar,dates,nc2rec_steps", [
    ([2024010100, 2024010106], "proleptic_gregorian", ["2024-01-01T00:00:00", "2024-01-01T06:00:00"], "date"),
    ([2000023000, 2000030100], "360_day", ["2000-02-30T00:00:00", "2000-03-01T00:00:00"], "date"),
    ([6, 12], "proleptic_gregorian", ["1900-01-01T06:00:00", "1900-01-01T12:00:00"], "value"),  # as rec2nc dates them
])
def test_to_netcdf_is_dated_by_cdo_and_read_back_unchanged(tmp, steps, calendar, dates, nc2rec_steps):
    rec = dated(tmp, steps)
    ds = xr.open_dataset(rec, engine="korvan", calendar=calendar)
    ds.to_netcdf(tmp / "x.nc")
    assert cdo_dates(tmp / "x.nc") == dates
    # nc2rec: the same steps, levels and density, so the same bytes (quantised values pack to
    # their codes).
    run(tool("nc2rec"), "--steps", nc2rec_steps, tmp / "x.nc", "TEMP", tmp / "back.rec")
    assert read(tmp / "back.rec") == read(rec)
    # xarray's netCDF reader and to_records: the same.
    korvan.to_records(xr.open_dataset(tmp / "x.nc", engine="netcdf4"), tmp / "again.rec")
    assert read(tmp / "again.rec") == read(rec)


@pytest.mark.parametrize("options", [(), ("--steps", "date")])
def test_rec2nc_files_come_back_with_their_steps(tmp, options):
    rec = sergen(tmp / "in.rec", sets="3", levels="2", density="1", start_step="2024010100")
    run(tool("rec2nc"), *options, rec, tmp / "r.nc")
    ds = xr.open_dataset(tmp / "r.nc")  # decoded by xarray: dates (steps as they stand: in year 232000)
    korvan.to_records(ds, tmp / "back.rec")
    assert read(tmp / "back.rec") == read(rec)
    small = sergen(tmp / "small.rec", sets="2", levels="1", density="1")  # steps 6, 12
    run(tool("rec2nc"), small, tmp / "s.nc")
    korvan.to_records(xr.open_dataset(tmp / "s.nc"), tmp / "s.rec")
    assert korvan.open(tmp / "s.rec").labels["step"].tolist() == [6, 12]
    assert read(tmp / "s.rec") == read(small)
