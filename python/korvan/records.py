"""Writing xarray objects back as record files: korvan.to_records.

Each data variable of dimensions (time, level, y, x) -- (time, level) for text -- gives one
pair per step and level: kind, word 7 and density from its attributes (as the engine sets
them), the step from ``time``, the level from ``level``, the name from the variable's name.
Pairs go set by set: for each step, each variable's levels in turn, as korvan writes them.
"""

import numpy as np

from . import _Writing

MAX_DENSITY = 4  # korvan writes a higher density as 4


def _steps(coord):
    values = np.asarray(coord.values)
    if np.issubdtype(values.dtype, np.datetime64):
        hours = values.astype("datetime64[h]")
        if (hours != values).any():
            raise ValueError(f"the dates of {coord.name!r} are not whole hours: a step holds YYYYMMDDHH")
        t = hours.astype(object)
        return [d.year * 1000000 + d.month * 10000 + d.day * 100 + d.hour for d in t]
    if values.dtype.kind not in "iu":
        raise ValueError(f"the steps of {coord.name!r} are {values.dtype}: integers or dates are needed")
    return [int(v) for v in values]


class _Variable:
    def __init__(self, da, density):
        if da.name is None:
            raise ValueError("a DataArray needs a name to be written: it becomes the label's name")
        self.da = da
        self.name = str(da.name)
        text = da.dtype.kind == "U"
        if da.ndim != (2 if text else 4) and not (not text and da.ndim == 3 and da.dims[2].startswith("value")):
            raise ValueError(f"{self.name!r} has dimensions {da.dims}: (time, level, y, x) are needed "
                             f"((time, level) for text); expand_dims adds a missing one")
        complex_kind = da.dtype.kind == "c"
        self.kind = str(da.attrs.get("kind", "FOUR" if complex_kind else ("CHAR" if text else "GRID")))
        d = int(da.attrs.get("density", 1) if density is None else density)
        self.density = max(-MAX_DENSITY, min(MAX_DENSITY, d))
        self.word7 = int(da.attrs.get("word7", 0))
        self.steps = _steps(da[da.dims[0]])
        self.levels = [int(v) for v in np.asarray(da[da.dims[1]].values)]
        if text:
            self.dim1, self.dim2 = (max(1, da.dtype.itemsize // 4 // 8), 1)
            if "dim1" in da.attrs:
                self.dim1, self.dim2 = int(da.attrs["dim1"]), int(da.attrs["dim2"])
        elif da.ndim == 4:
            self.dim1, self.dim2 = da.shape[3], da.shape[2]
        else:
            self.dim1, self.dim2 = int(da.attrs.get("dim1", da.shape[2])), int(da.attrs.get("dim2", 1))
        if self.kind in ("LABL", "CHAR") and not text:
            raise ValueError(f"{self.name!r} is of kind {self.kind} but holds {da.dtype}, not text")

    def label(self, t, lev):
        return [self.kind, self.steps[t], self.name, self.levels[lev], self.dim1, self.dim2, self.word7, self.density]


def _slabs(da):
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


def to_records(obj, path, density=None):
    """Writes a DataArray or Dataset as a record file at ``path``, whole or nothing.

    density: 0 to 4 for every variable; by default each variable's attribute ``density``
    (1 when it has none), a density above 4 written as 4 as korvan writes it. At density 1
    a file read by the engine and written back is the same file byte for byte; at 2 to 4
    the bytes are those korvan's packer writes for the same values.
    """
    import xarray as xr

    if isinstance(obj, xr.DataArray):
        arrays = [obj]
    elif isinstance(obj, xr.Dataset):
        arrays = [obj[n] for n in obj.data_vars]
    else:
        raise TypeError(f"to_records writes an xarray DataArray or Dataset, not {type(obj).__name__}")
    variables = [_Variable(da, density) for da in arrays]
    with _Writing(path) as w:
        shared = len({tuple(v.steps) for v in variables}) <= 1 and len({v.da.dims[0] for v in variables}) <= 1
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


def _field(values):
    if isinstance(values, str) or values.dtype.kind == "U":  # a text record (numpy's str_ is a str)
        return str(values if isinstance(values, str) else values[()])
    return np.ascontiguousarray(values)
