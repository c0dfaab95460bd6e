"""Writing xarray objects back as record files: korvan.to_records.

Each data variable gives one pair per step and level. Its dimensions are taken by name,
never by position:

- the steps: ``time`` or ``step`` (and the engine's ``time_NAME``), or a dimension whose
  coordinate has ``axis: T`` or ``standard_name: time``;
- the levels: ``level``, ``lev``, ``plev``, ``height`` (and ``level_NAME``), or a dimension
  whose coordinate has ``axis: Z`` or a ``positive`` attribute;
- the field: y as ``y``, ``lat``, ``latitude`` (``axis: Y``, ``standard_name: latitude``,
  units degrees_north) and x as ``x``, ``lon``, ``longitude`` (``axis: X``, ...), in any
  order; or the engine's flat ``value``. Text (CHAR, LABL) has no field dimensions.

An array without a level dimension is one level: the level of a scalar level coordinate,
or 0 when it has none. An array without a time dimension needs a scalar time coordinate.
The record holds the counts of y and x, not their coordinate values (latitudes and
longitudes are not written).

The label: kind, word 7 and density from the attributes record_kind, record_word7 and
record_density (kind, word7 and density, as earlier versions named them, are read too;
GRID, 0 and 1 without them, FOUR for complex values, CHAR for text); the name from
``name=`` or the variable's name; the step from the time coordinate (integers as they
stand, dates as YYYYMMDDHH); the level from the level coordinate.

Refused, with nothing written: a dimension of no known role or two of one role, a level
that is not a whole number of 32 bits, a step that is not a whole number of 64 bits, a name
longer than 4 characters (without ``name=``), two variables of one record name.

Pairs go set by set: for each step, each variable's levels in turn, as korvan writes them.
"""

from __future__ import annotations

import re
from typing import Any, Dict, Iterator, List, Mapping, Optional, Tuple, Union

import numpy as np

from . import _Writing, WRITTEN_DENSITIES
from . import _time
from .xarray_backend import ATT_DENSITY, ATT_KIND, ATT_NAME, ATT_WORD7, ATT_DIM1, ATT_DIM2, attribute

MAX_DENSITY = WRITTEN_DENSITIES[1]  # korvan writes a higher density as 4
LEVEL_MIN, LEVEL_MAX = -(2**31), 2**31 - 1  # readers take a level as 32 bits

# Dimension names by role; the engine's own carry a suffix _NAME for a name's own dimensions.
ROLE_NAMES = {"T": ("time", "step"), "Z": ("level", "lev", "plev", "height"), "Y": ("y", "lat", "latitude"),
              "X": ("x", "lon", "longitude"), "V": ("value",)}
ROLE_WORDS = {"T": "time", "Z": "level", "Y": "y", "X": "x", "V": "value"}
ENGINE_DIM = re.compile(r"^(time|level|y|x|value)_.+$")
STANDARD_NAMES = {"time": "T", "latitude": "Y", "longitude": "X", "air_pressure": "Z", "height": "Z",
                  "altitude": "Z", "model_level_number": "Z"}
UNITS = {"degrees_north": "Y", "degree_north": "Y", "degrees_east": "X", "degree_east": "X"}


def _role(da: Any, dim: str) -> Optional[str]:
    """T, Z, Y, X or V for a dimension (a scalar coordinate too), or None."""
    attrs = da.coords[dim].attrs if dim in da.coords else {}
    axis = str(attrs.get("axis", "")).upper()
    if axis in ("T", "Z", "Y", "X"):
        return axis
    if "positive" in attrs:
        return "Z"
    if attrs.get("standard_name") in STANDARD_NAMES:
        return STANDARD_NAMES[attrs["standard_name"]]
    if attrs.get("units") in UNITS:
        return UNITS[attrs["units"]]
    base = dim.lower()
    match = ENGINE_DIM.match(dim)
    if match:
        base = match.group(1)
    for role, names in ROLE_NAMES.items():
        if base in names:
            return role
    return None


def _record_name(da: Any, name: Union[str, Mapping[str, str], None]) -> str:
    var = None if da.name is None else str(da.name)
    given = name.get(var) if isinstance(name, Mapping) else name
    if given is None:
        if var is None:
            raise ValueError("a DataArray needs a name to be written (it becomes the label's name): give name=")
        given = var
        record = attribute(da.attrs, ATT_NAME)
        # A longer name that begins with its record name (as nc2rec reads rec2nc's) keeps it.
        if len(var) > 4 and isinstance(record, str) and var.startswith(record.rstrip(" ")) and record.strip():
            given = record.rstrip(" ")
        elif len(var) > 4:
            raise ValueError(f"the name {var!r} has {len(var)} characters, a label's name 4: "
                             f"give name= (a str, or a dict of variable name to record name)")
    given = str(given)
    if not 1 <= len(given) <= 4 or not given.isascii():
        raise ValueError(f"the record name {given!r} is not 1 to 4 ASCII characters")
    return given


def _levels(da: Any, dim: str, name: str) -> List[int]:
    if dim not in da.coords:
        raise ValueError(f"{name!r}: the level dimension {dim!r} has no coordinate to give the levels")
    out = []
    for v in np.atleast_1d(np.asarray(da.coords[dim].values)).tolist():
        if isinstance(v, bool) or not isinstance(v, (int, float)) or (isinstance(v, float) and (
                not np.isfinite(v) or v != int(v))):
            raise ValueError(f"{name!r}: level {v!r} of {dim!r} is not a whole number")
        if not LEVEL_MIN <= int(v) <= LEVEL_MAX:
            raise ValueError(f"{name!r}: level {int(v)} of {dim!r} is outside a label's levels "
                             f"({LEVEL_MIN} to {LEVEL_MAX})")
        out.append(int(v))
    return out


class _Variable:
    """One data variable checked and laid out as (time, level, y, x) -- (time, level) for
    text, (time, level, value) for a flat field."""

    def __init__(self, da: Any, density: Optional[int], name: Union[str, Mapping[str, str], None]):
        self.var = str(da.name)
        self.name = _record_name(da, name)
        text = da.dtype.kind == "U"
        roles: Dict[str, str] = {}
        for dim in da.dims:
            role = _role(da, dim)
            if role is None or (text and role not in ("T", "Z")):
                known = ", ".join(n for r in ("T", "Z", "Y", "X") for n in ROLE_NAMES[r])
                raise ValueError(
                    f"{self.var!r} has dimensions {da.dims}: {dim!r} is " +
                    ("not a time or level dimension, and text has no others" if role else
                     f"of no known role (the names {known}, or a coordinate with axis T, Z, Y or X)"))
            if role in roles:
                raise ValueError(f"{self.var!r} has dimensions {da.dims}: {roles[role]!r} and {dim!r} are both "
                                 f"{ROLE_WORDS[role]} dimensions")
            roles[role] = dim
        if "V" in roles and ("Y" in roles or "X" in roles):
            raise ValueError(f"{self.var!r} has dimensions {da.dims}: a flat 'value' field and y or x")
        # Scalar coordinates stand for a dimension of one.
        scalars = {r: c for c in da.coords if da.coords[c].ndim == 0 for r in [_role(da, c)] if r in ("T", "Z")}
        if "T" not in roles and "T" not in scalars:
            raise ValueError(f"{self.var!r} has dimensions {da.dims}: none of them is time, and no scalar "
                             f"time coordinate gives its step")
        if not text and not ({"Y", "X", "V"} & set(roles)):
            raise ValueError(f"{self.var!r} has dimensions {da.dims}: no y, x or value dimension holds the field")

        for role in ("T", "Z"):
            if role not in roles:
                if role in scalars:
                    da = da.expand_dims(scalars[role])
                    roles[role] = scalars[role]
                else:  # no level: one level, 0
                    da = da.expand_dims("level").assign_coords(level=[0])
                    roles[role] = "level"
        order = [roles[r] for r in ("T", "Z", "Y", "X", "V") if r in roles]
        self.da = da.transpose(*order)
        self.time_dim = roles["T"]
        self.steps = _time.steps_of(self.da[roles["T"]]) if roles["T"] in self.da.coords else None
        if self.steps is None:
            raise ValueError(f"{self.var!r}: the time dimension {roles['T']!r} has no coordinate to give the steps")
        self.levels = _levels(self.da, roles["Z"], self.var)

        attrs = da.attrs
        complex_kind = da.dtype.kind == "c"
        self.kind = str(attribute(attrs, ATT_KIND, "FOUR" if complex_kind else ("CHAR" if text else "GRID")))
        if not 1 <= len(self.kind.rstrip(" ")) <= 4:
            raise ValueError(f"{self.var!r}: the kind {self.kind!r} is not 1 to 4 characters")
        if density is None:
            d = int(attribute(attrs, ATT_DENSITY, da.encoding.get(ATT_DENSITY, 1)))
            self.density = max(-MAX_DENSITY, min(MAX_DENSITY, d))
        else:
            self.density = int(density)
        self.word7 = int(attribute(attrs, ATT_WORD7, 0))
        sizes = dict(zip(self.da.dims, self.da.shape))
        if text:
            self.dim1, self.dim2 = (max(1, da.dtype.itemsize // 4 // 8), 1)
            if attribute(attrs, ATT_DIM1) is not None:
                self.dim1, self.dim2 = int(attribute(attrs, ATT_DIM1)), int(attribute(attrs, ATT_DIM2, 1))
        elif "V" in roles:
            self.dim1 = int(attribute(attrs, ATT_DIM1, sizes[roles["V"]]))
            self.dim2 = int(attribute(attrs, ATT_DIM2, 1))
        else:
            self.dim1 = sizes.get(roles.get("X"), 1)
            self.dim2 = sizes.get(roles.get("Y"), 1)
        if self.kind.rstrip(" ") in ("LABL", "CHAR") and not text:
            raise ValueError(f"{self.var!r} is of kind {self.kind} but holds {da.dtype}, not text")

    def label(self, t: int, lev: int) -> list:
        return [self.kind, self.steps[t], self.name, self.levels[lev], self.dim1, self.dim2, self.word7, self.density]


def _slabs(da: Any) -> Iterator[np.ndarray]:
    """The values of each step in turn, one numpy array (level, ...) a step, computing a
    Dask-backed array chunk by chunk on the cluster of the current distributed client, if
    there is one, and whole otherwise."""
    data = da.data
    if not hasattr(data, "dask"):
        for t in range(da.shape[0]):
            yield np.asarray(da[t].values)
        return
    try:
        from distributed import get_client

        client = get_client()
    except (ImportError, ValueError):
        client = None
    if client is None:
        values = data.compute()
        for t in range(values.shape[0]):
            yield values[t]
        return
    # One block a step (all levels joined on the cluster), fetched in order and dropped by the
    # cluster once written.
    whole = data.rechunk({i: -1 for i in range(1, data.ndim)})
    futures = client.compute(list(whole.to_delayed().reshape(-1)))
    try:
        for i in range(len(futures)):
            block = futures[i].result()
            futures[i] = None
            for t in range(block.shape[0]):
                yield block[t]
    finally:
        client.cancel([f for f in futures if f is not None])


def to_records(obj: Any, path: Any, density: Optional[int] = None,
               name: Union[str, Mapping[str, str], None] = None) -> None:
    """Writes a DataArray or Dataset as a record file at ``path``, whole or nothing.

    density: -4 to 4 for every variable; by default each variable's attribute
    ``record_density`` (1 when it has none), a density above 4 written as 4 as korvan writes
    it. At density 1 a file read by the engine and written back is the same file byte for
    byte; at 2 to 4 the bytes are those korvan's packer writes for the same values.
    name: the record name (a str for one variable, or a dict of variable name to record name).
    Every variable is checked before the file is begun: on a refusal nothing is written.
    """
    import xarray as xr

    if isinstance(obj, xr.DataArray):
        arrays = [obj]
    elif isinstance(obj, xr.Dataset):
        arrays = [obj[n] for n in obj.data_vars]
        if isinstance(name, str) and len(arrays) != 1:
            raise ValueError(f"name={name!r} names one variable; the Dataset has {len(arrays)}: give a dict")
    else:
        raise TypeError(f"to_records writes an xarray DataArray or Dataset, not {type(obj).__name__}")
    if density is not None and not WRITTEN_DENSITIES[0] <= int(density) <= WRITTEN_DENSITIES[1]:
        raise ValueError(f"density {density}: records are written at {WRITTEN_DENSITIES[0]} to {WRITTEN_DENSITIES[1]}")
    variables = [_Variable(da, density, name) for da in arrays]
    seen: Dict[str, str] = {}
    for v in variables:
        if v.name in seen:
            raise ValueError(f"the variables {seen[v.name]!r} and {v.var!r} would both be written as "
                             f"{v.name!r}: give name= a dict of distinct record names")
        seen[v.name] = v.var
    with _Writing(path) as w:
        shared = len({tuple(v.steps) for v in variables}) <= 1 and len({v.time_dim for v in variables}) <= 1
        if shared and variables:
            # Set by set: each step's records of every variable.
            streams = [_slabs(v.da) for v in variables]
            for t in range(len(variables[0].steps)):
                for v, stream in zip(variables, streams):
                    slab = next(stream)
                    for lev in range(len(v.levels)):
                        w.write(v.label(t, lev), _field(slab[lev]))
        else:
            # Variables of dimensions of their own: one after the other.
            for v in variables:
                for t, slab in enumerate(_slabs(v.da)):
                    for lev in range(len(v.levels)):
                        w.write(v.label(t, lev), _field(slab[lev]))


def _field(values: Any) -> Any:
    if isinstance(values, str) or values.dtype.kind == "U":  # a text record (numpy's str_ is a str)
        return str(values if isinstance(values, str) else values[()])
    return np.ascontiguousarray(values)
