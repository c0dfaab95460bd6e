"""to_records takes dimensions by name, in any order and under CF names; what does not fit a
label is refused with the reason named, and the target is left as it was."""

import numpy as np
import pytest
import xarray as xr

import korvan
from conftest import read

STEPS, LEVELS, NY, NX = [6, 12], [850, 500], 3, 4
# values[t, l, y, x], all different, exact in binary.
VALUES = np.arange(2 * 2 * NY * NX, dtype=np.float64).reshape(2, 2, NY, NX) * 0.25 - 3


def expected(tmp, levels=LEVELS, name="TEMP", steps=STEPS, values=VALUES):
    """The file written pair by pair from the literal labels, independently of to_records."""
    path = tmp / "expected.rec"
    korvan.write(path, [(korvan.Label("GRID", s, name, lev, values.shape[3], values.shape[2], 0, 1), values[t, k])
                        for t, s in enumerate(steps) for k, lev in enumerate(levels)])
    return read(path)


def array(dims, names=None, attrs=None, levels=LEVELS):
    """VALUES under the dimension names ``names`` (by role t, l, y, x), laid out in ``dims`` order."""
    names = dict(zip("tlyx", names or ("time", "level", "y", "x")))
    da = xr.DataArray(VALUES, dims=[names[r] for r in "tlyx"], name="TEMP",
                      coords={names["t"]: STEPS, names["l"]: levels,
                              names["y"]: np.linspace(-60, 60, NY), names["x"]: np.arange(NX) * 90.0})
    for role, a in (attrs or {}).items():
        da[names[role]].attrs.update(a)
    return da.transpose(*[names[r] for r in dims])


@pytest.mark.parametrize("dims,names,attrs", [
    ("tlyx", None, None),
    ("xylt", None, None),
    ("tyxl", ("time", "plev", "lat", "lon"), None),  # the CF order of a pressure-level file
    ("ltxy", ("step", "lev", "latitude", "longitude"), None),
    ("tlyx", ("t", "z", "j", "i"), {"t": {"axis": "T"}, "l": {"axis": "Z"}, "y": {"axis": "Y"}, "x": {"axis": "X"}}),
    ("yxtl", ("date", "height", "rlat", "rlon"),
     {"t": {"standard_name": "time"}, "l": {"positive": "up"}, "y": {"units": "degrees_north"},
      "x": {"units": "degrees_east"}}),
])
def test_dimensions_are_taken_by_name_in_any_order(tmp, dims, names, attrs):
    da = array(dims, names, attrs)
    korvan.to_records(da, tmp / "out.rec")
    assert read(tmp / "out.rec") == expected(tmp)
    back = xr.open_dataset(tmp / "out.rec", engine="korvan").TEMP
    assert back.level.values.tolist() == LEVELS and back.time.values.tolist() == STEPS
    assert np.array_equal(back.values, VALUES)


def test_three_dimensions_are_one_level(tmp):
    one = array("tlyx").isel(level=0, drop=True)  # (time, y, x)
    korvan.to_records(one, tmp / "out.rec")
    assert read(tmp / "out.rec") == expected(tmp, levels=[0], values=VALUES[:, :1])
    cf = array("tyxl", ("time", "plev", "lat", "lon")).isel(plev=1)  # a scalar plev = 500 stays
    korvan.to_records(cf, tmp / "out.rec")
    assert read(tmp / "out.rec") == expected(tmp, levels=[500], values=VALUES[:, 1:])
    # Whole-number float levels (Pa as netCDF files hold them) are the levels.
    korvan.to_records(array("tlyx", levels=[85000.0, 50000.0]), tmp / "out.rec")
    assert read(tmp / "out.rec") == expected(tmp, levels=[85000, 50000])


def renamed(da, name):
    return da.rename(name)


REFUSED = [
    (lambda: array("tlyx").rename(x="foo"), r"'foo' is of no known role"),
    (lambda: array("tlyx").rename(level="lat"), r"'lat' and 'y' are both y dimensions"),
    (lambda: array("tlyx", levels=[850.7, 500]), r"level 850.7 of 'level' is not a whole number"),
    (lambda: array("tlyx", levels=[2**31, 500]), r"level 2147483648 of 'level' is outside"),
    (lambda: array("tlyx").assign_coords(time=[6.5, 12]), r"step 6.5 of 'time' is not a whole number"),
    (lambda: array("tlyx").assign_coords(time=np.array(["2024-01-01T06:30", "2024-01-01T12"], "datetime64[ns]")),
     r"time 2024-01-01T06:30.* is not a whole hour"),
    (lambda: array("tlyx").isel(time=0, drop=True), r"none of them is time"),
    (lambda: renamed(array("tlyx"), "TEMPA"), r"'TEMPA' has 5 characters.*give name="),
    (lambda: xr.Dataset({"TEMPA": renamed(array("tlyx"), "TEMPA"), "TEMPB": renamed(array("tlyx"), "TEMPB")}),
     r"give name="),
]


@pytest.mark.parametrize("make,reason", REFUSED)
def test_what_does_not_fit_a_label_is_refused_and_nothing_written(tmp, make, reason):
    target = tmp / "out.rec"
    target.write_bytes(b"old")
    with pytest.raises(ValueError, match=reason):
        korvan.to_records(make(), target)
    assert target.read_bytes() == b"old"
    assert [p.name for p in tmp.iterdir()] == ["out.rec"]


def test_long_names_need_name_and_names_may_not_collide(tmp):
    a, b = renamed(array("tlyx"), "TEMPA"), renamed(array("tlyx"), "TEMPB")
    korvan.to_records(a, tmp / "one.rec", name="TA")
    assert read(tmp / "one.rec") == expected(tmp, name="TA")
    both = xr.Dataset({"TEMPA": a, "TEMPB": b})
    (tmp / "two.rec").write_bytes(b"old")
    with pytest.raises(ValueError, match=r"'TEMPA' and 'TEMPB' would both be written as 'TEMP'"):
        korvan.to_records(both, tmp / "two.rec", name={"TEMPA": "TEMP", "TEMPB": "TEMP"})
    assert read(tmp / "two.rec") == b"old"
    korvan.to_records(both, tmp / "two.rec", name={"TEMPA": "TA", "TEMPB": "TB"})
    assert list(xr.open_dataset(tmp / "two.rec", engine="korvan").data_vars) == ["TA", "TB"]
