"""The xarray engine "korvan": a record file as a Dataset, read lazily.

Opening reads the labels only. Each name becomes a data variable of dimensions
(time, level, y, x) -- (time, level) for the text kinds CHAR and LABL -- whose time holds the
label steps and level the levels; every record is decoded when it is asked for, one Dask
chunk a record under ``chunks={}``. The arrays keep the path and the pair index only, so they
pickle to Dask's worker processes; each process opens a file once and shares the reader
among its threads.
"""

import collections
import datetime
import os
import threading

import numpy as np
from xarray import Dataset, Variable
from xarray.backends import BackendArray, BackendEntrypoint
from xarray.core import indexing

from . import File

# The first bytes of a record file: the label record's leading marker (64 bytes, big-endian)
# and, 68 bytes on, its trailing marker.
LABEL_MARKER = b"\x00\x00\x00\x40"
LABEL_RECORD_BYTES = 72

TEXT_KINDS = ("CHAR", "LABL")

# The readers of this process, most recently used last; each holds one open descriptor, so
# the oldest are let go past MAX_READERS (a reader still in use closes when its user is done).
MAX_READERS = 256
_readers = collections.OrderedDict()
_readers_lock = threading.Lock()


def reader(path):
    """The process's reader of ``path``: opened once, anew when the file has been replaced."""
    st = os.stat(path)
    key = (os.path.abspath(path), st.st_ino, st.st_mtime_ns, st.st_size)
    with _readers_lock:
        f = _readers.get(key)
        if f is not None:
            _readers.move_to_end(key)
            return f
    f = File(path)  # outside the lock: opening reads every label
    with _readers_lock:
        f = _readers.setdefault(key, f)
        while len(_readers) > MAX_READERS:
            _readers.popitem(last=False)
        return f


def looks_like_records(path):
    """True when the file starts with a label record's framing."""
    try:
        with open(path, "rb") as f:
            head = f.read(LABEL_RECORD_BYTES)
    except OSError:
        return False
    return len(head) == LABEL_RECORD_BYTES and head[:4] == LABEL_MARKER and head[68:72] == LABEL_MARKER


class KorvanArray(BackendArray):
    """The records of one name: ``index[t, l]`` is the pair of step t and level l."""

    def __init__(self, path, index, field_shape, dtype):
        self.path = path
        self.index = index
        self.field_shape = tuple(field_shape)
        self.shape = tuple(index.shape) + self.field_shape
        self.dtype = np.dtype(dtype)

    def __getitem__(self, key):
        return indexing.explicit_indexing_adapter(key, self.shape, indexing.IndexingSupport.BASIC, self._getitem)

    def _getitem(self, key):
        steps = np.arange(self.index.shape[0])[key[0]]
        levels = np.arange(self.index.shape[1])[key[1]]
        f = reader(self.path)
        out = np.empty((np.size(steps), np.size(levels)) + self.field_shape, self.dtype)
        pairs = self.index[np.ix_(np.atleast_1d(steps), np.atleast_1d(levels))]
        if self.dtype.kind == "U":
            for (a, b), pair in np.ndenumerate(pairs):
                out[a, b] = f.read(int(pair))
        else:
            f.read_block(pairs.reshape(-1), out)
        picked = (0 if np.ndim(steps) == 0 else slice(None), 0 if np.ndim(levels) == 0 else slice(None))
        return out[picked + tuple(key[2:])]


def _text(word):
    return word.rstrip(" ")


def _date(step):
    """A step of the form YYYYMMDDHH as numpy datetime64, or None."""
    s = int(step)
    if s < 0:
        return None
    try:
        d = datetime.datetime(s // 1000000, s // 10000 % 100, s // 100 % 100, s % 100)
    except ValueError:
        return None
    return np.datetime64(d, "ns")


class _Series:
    """The pairs of one name, checked to form complete sets of the same levels."""

    def __init__(self, path, name, rows):
        self.name = name
        first = rows.iloc[0]
        self.kind = first["kind"]
        for col in ("kind", "dim1", "dim2", "word7", "density"):
            if rows[col].nunique() > 1:
                raise ValueError(f"{path}: the records of {name!r} differ in {col} "
                                 f"({', '.join(map(str, rows[col].unique()))}): choose others with names=")
        self.steps = list(dict.fromkeys(rows["step"]))
        self.levels = list(dict.fromkeys(rows["level"]))
        self.index = np.full((len(self.steps), len(self.levels)), -1, dtype=np.int64)
        t_of = {s: i for i, s in enumerate(self.steps)}
        l_of = {v: i for i, v in enumerate(self.levels)}
        for pair, step, level in zip(rows.index, rows["step"], rows["level"]):
            t, lev = t_of[step], l_of[level]
            if self.index[t, lev] >= 0:
                raise ValueError(f"{path}: {name!r} has two records of step {step} and level {level} "
                                 f"(pairs {self.index[t, lev]} and {pair})")
            self.index[t, lev] = pair
        missing = np.argwhere(self.index < 0)
        if missing.size:
            t, lev = missing[0]
            raise ValueError(f"{path}: {name!r} has no record of step {self.steps[t]} and level "
                             f"{self.levels[lev]}: its sets are incomplete ({len(missing)} records missing)")
        self.dim1, self.dim2 = int(first["dim1"]), int(first["dim2"])
        self.word7, self.density = int(first["word7"]), int(first["density"])
        self.values = int(first["values"])
        if self.kind.rstrip(" ") in TEXT_KINDS:
            self.dtype = np.dtype(f"U{8 * self.values}")
            self.field_shape = ()
            self.field_dims = ()
        else:
            complex_kind = self.kind.rstrip(" ") in ("SPEC", "FOUR")
            count = self.values // 2 if complex_kind else self.values
            self.dtype = np.dtype(np.complex128 if complex_kind else np.float64)
            if self.dim1 > 0 and self.dim2 > 0 and self.dim1 * self.dim2 == count:
                self.field_shape = (self.dim2, self.dim1)
                self.field_dims = ("y", "x")
            else:
                self.field_shape = (count,)
                self.field_dims = ("value",)


class KorvanBackendEntrypoint(BackendEntrypoint):
    """xarray's engine for korvan's record files."""

    description = "Open korvan record files (a time series of labelled records) in xarray, lazily"
    url = "https://korvan.invalid/python"
    open_dataset_parameters = ("filename_or_obj", "drop_variables", "mask_and_scale", "decode_times",
                               "decode_timedelta", "use_cftime", "concat_characters", "decode_coords", "names",
                               "steps_as", "dims_per_name")

    def guess_can_open(self, filename_or_obj):
        try:
            path = os.fspath(filename_or_obj)
        except TypeError:
            return False
        return isinstance(path, str) and looks_like_records(path)

    def open_dataset(self, filename_or_obj, *, drop_variables=None, mask_and_scale=None, decode_times=None,
                     decode_timedelta=None, use_cftime=None, concat_characters=None, decode_coords=None, names=None,
                     steps_as="integer", dims_per_name=False):
        """Opens a record file as a Dataset.

        names: the variable names to keep (a str or a list); the others are left out.
        steps_as: "integer" (default) keeps the label steps as integers in ``time``; "date"
            reads steps of the form YYYYMMDDHH as dates (datetime64), unless decode_times is False.
        dims_per_name: when the names' steps or levels differ, give each such name dimensions
            of its own (time_NAME, level_NAME) instead of refusing. A name on another grid
            always gets its own y_NAME and x_NAME.
        mask_and_scale, decode_timedelta, use_cftime, concat_characters, decode_coords: the
            decoders xarray passes; a record file has no attributes for them to act on.
        """
        if steps_as not in ("integer", "date"):
            raise ValueError(f"steps_as is 'integer' or 'date', not {steps_as!r}")
        path = os.fspath(filename_or_obj)
        f = reader(path)
        labels = f.labels
        want = [names] if isinstance(names, str) else names
        drop = [drop_variables] if isinstance(drop_variables, str) else list(drop_variables or [])

        series = []
        for name, rows in labels.groupby("name", sort=False):
            var = _text(name)
            if (want is not None and var not in want) or var in drop:
                continue
            series.append(_Series(path, var, rows))
        if want is not None:
            absent = sorted(set(want) - {s.name for s in series})
            if absent:
                raise ValueError(f"{path}: no records named {', '.join(absent)}")

        as_dates = steps_as == "date" and decode_times is not False
        variables, coords = {}, {}
        # Each set of steps and levels, and each grid, gets its dimensions from the first name
        # that has it: plain for the first name, with that name as suffix for later ones.
        sets_of, grids_of = {}, {}
        for s in series:
            key = (tuple(s.steps), tuple(s.levels))
            if key not in sets_of:
                if sets_of and not dims_per_name:
                    raise ValueError(
                        f"{path}: {s.name!r} has other steps or levels than {series[0].name!r}: open one of "
                        f"them with names=[...], or all with dims_per_name=True (dimensions of their own)")
                sets_of[key] = f"_{s.name}" if sets_of else ""
            suffix = sets_of[key]
            tdim, ldim = "time" + suffix, "level" + suffix
            if s.field_dims:
                grid = (s.field_dims, s.field_shape)
                if grid not in grids_of:
                    grids_of[grid] = f"_{s.name}" if any(g[0] == s.field_dims for g in grids_of) else ""
                fdims = tuple(d + grids_of[grid] for d in s.field_dims)
            else:
                fdims = ()
            if tdim not in coords:
                coords[tdim] = _time_variable(path, tdim, s.steps, as_dates)
                coords[ldim] = Variable((ldim,), np.asarray(s.levels, dtype=np.int64), {"long_name": "level"})
            data = indexing.LazilyIndexedArray(KorvanArray(path, s.index, s.field_shape, s.dtype))
            attrs = {"kind": _text(s.kind), "density": s.density, "word7": s.word7}
            if s.field_dims != ("y", "x"):  # the dimensions the shape of the values does not show
                attrs.update(dim1=s.dim1, dim2=s.dim2)
            dims = (tdim, ldim) + fdims
            encoding = {"preferred_chunks": dict(zip(dims, (1, 1) + s.field_shape)), "korvan_name": s.name}
            variables[s.name] = Variable(dims, data, attrs, encoding)
        ds = Dataset(variables, coords=coords, attrs={"source": path})
        ds.set_close(None)
        return ds


def _time_variable(path, dim, steps, as_dates):
    steps = np.asarray(steps, dtype=np.int64)
    if not as_dates:
        return Variable((dim,), steps, {"long_name": "step"})
    dates = [_date(s) for s in steps]
    bad = [int(s) for s, d in zip(steps, dates) if d is None]
    if bad:
        raise ValueError(f"{path}: step {bad[0]} is not a date YYYYMMDDHH: open with steps_as='integer'")
    return Variable((dim,), np.array(dates, dtype="datetime64[ns]"), {"long_name": "step"})
