"""The xarray engine "korvan": a record file as a Dataset, read lazily.

Opening reads the labels only. Each name becomes a data variable of dimensions
(time, level, y, x) -- (time, level) for the text kinds CHAR and LABL -- whose time holds the
label steps and level the levels; the records are decoded when they are asked for, one Dask
chunk a step with all its levels under ``chunks={}``.

The arrays hold the file's absolute path, its identity (device, inode, size, modification
time) and the pair index, and reach the file through xarray's CachingFileManager: the files
of a process are opened once each, at most ``xr.set_options(file_cache_maxsize=...)`` at a
time, reopened when needed and closed by ``ds.close()``; arrays and their managers pickle to
Dask's workers by path. A file replaced or changed after it was opened is refused at the
next read, never read under the old index.
"""

from __future__ import annotations

import contextlib
import os
import threading
from typing import Any, Dict, Iterable, List, Optional, Sequence, Tuple, Union

import numpy as np
from xarray import Dataset, Variable
from xarray.backends import BackendArray, BackendEntrypoint
from xarray.backends.file_manager import CachingFileManager
from xarray.core import indexing

from . import File
from . import _time
from ._errors import ChangedError
from ._names import check_words

# The first bytes of a record file: the label record's leading marker (64 bytes, big-endian)
# and, 68 bytes on, its trailing marker.
LABEL_MARKER = b"\x00\x00\x00\x40"
LABEL_RECORD_BYTES = 72

TEXT_KINDS = ("CHAR", "LABL")

# The attribute names of the label words that have no dimension, as rec2nc writes them and
# nc2rec reads them; and the names earlier versions of the engine gave them.
ATT_KIND, ATT_NAME, ATT_WORD7, ATT_DENSITY = "record_kind", "record_name", "record_word7", "record_density"
ATT_DIM1, ATT_DIM2 = "record_dim1", "record_dim2"  # a field the label's dimensions do not shape
OLD_NAMES = {ATT_KIND: "kind", ATT_WORD7: "word7", ATT_DENSITY: "density", ATT_DIM1: "dim1", ATT_DIM2: "dim2"}

# Where the engine is described: the README's Python section, a file of the package.
URL = "file://" + os.path.join(os.path.dirname(os.path.abspath(__file__)), "README.md") + "#python"

_decoded = 0  # records this process's arrays have decoded (every read; for the tests of laziness)
_decoded_lock = threading.Lock()


def decoded_records() -> int:
    """How many records the engine's arrays have decoded in this process."""
    return _decoded


def looks_like_records(path: str) -> bool:
    """True when the file starts with a label record's framing."""
    try:
        with open(path, "rb") as f:
            head = f.read(LABEL_RECORD_BYTES)
    except OSError:
        return False
    return len(head) == LABEL_RECORD_BYTES and head[:4] == LABEL_MARKER and head[68:72] == LABEL_MARKER


def attribute(attrs: Dict[str, Any], name: str, default: Any = None) -> Any:
    """An attribute by its name, or by the name earlier versions wrote."""
    if name in attrs:
        return attrs[name]
    return attrs.get(OLD_NAMES.get(name, name), default)


class KorvanStore:
    """One opened record file: its manager, its identity at opening and a lock for reading."""

    def __init__(self, path: str, lock: Any = None):
        self.path = path
        self.manager = CachingFileManager(_open_file, path, mode="r")
        self.lock = lock if lock not in (None, False) else None
        f = self.manager.acquire()
        self.identity = f.identity

    def file(self) -> File:
        """The open file, as it was when opened; ChangedError when it is no more."""
        try:
            now = _identity(os.stat(self.path))
        except FileNotFoundError:
            now = None
        f = self.manager.acquire() if now == self.identity else None
        if f is None or f.identity != self.identity:
            raise ChangedError(
                f"{self.path}: the file was replaced or changed since it was opened (device, inode, size or "
                f"modification time differ): open it again", file=self.path,
                reason="replaced or changed since it was opened")
        return f

    def reading(self):
        return self.lock if self.lock is not None else contextlib.nullcontext()

    def close(self) -> None:
        self.manager.close()


def _open_file(path: str, mode: str = "r") -> File:
    """The manager's opener (a record file is only read)."""
    return File(path)


def _identity(st: os.stat_result) -> Tuple[int, int, int, int]:
    return (st.st_dev, st.st_ino, st.st_size, st.st_mtime_ns)


class KorvanArray(BackendArray):
    """The records of one name: ``index[t, l]`` is the pair of step t and level l."""

    def __init__(self, store: KorvanStore, index: np.ndarray, field_shape: Sequence[int], dtype: Any):
        self.store = store
        self.index = index
        self.field_shape = tuple(field_shape)
        self.shape = tuple(index.shape) + self.field_shape
        self.dtype = np.dtype(dtype)

    def __getitem__(self, key):
        return indexing.explicit_indexing_adapter(key, self.shape, indexing.IndexingSupport.BASIC, self._getitem)

    def _getitem(self, key):
        global _decoded
        steps = np.arange(self.index.shape[0])[key[0]]
        levels = np.arange(self.index.shape[1])[key[1]]
        out = np.empty((np.size(steps), np.size(levels)) + self.field_shape, self.dtype)
        pairs = self.index[np.ix_(np.atleast_1d(steps), np.atleast_1d(levels))]
        with self.store.reading():
            f = self.store.file()
            if self.dtype.kind == "U":
                for (a, b), pair in np.ndenumerate(pairs):
                    out[a, b] = f.read(int(pair))
            else:
                f.read_block(pairs.reshape(-1), out)
        with _decoded_lock:
            _decoded += pairs.size
        picked = (0 if np.ndim(steps) == 0 else slice(None), 0 if np.ndim(levels) == 0 else slice(None))
        return out[picked + tuple(key[2:])]


def _text(word: str) -> str:
    return word.rstrip(" ")


class _Series:
    """The pairs of one name, checked to form complete sets of the same levels."""

    def __init__(self, path: str, name: str, rows: Any):
        self.name = name
        first = rows.iloc[0]
        self.kind = first["kind"]
        self.record_name = first["name"]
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
            self.field_shape: Tuple[int, ...] = ()
            self.field_dims: Tuple[str, ...] = ()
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


def _int_dtype(values: Sequence[int]) -> np.dtype:
    """int32 where the values fit, as rec2nc writes its coordinates; int64 otherwise."""
    fits = all(-(2**31) <= int(v) < 2**31 for v in values)
    return np.dtype(np.int32 if fits else np.int64)


def _time_variable(path: str, dim: str, steps: List[int], as_dates: Optional[bool], calendar: str,
                   use_cftime: Optional[bool]) -> Variable:
    """``as_dates``: True to require dates, False for integers, None for dates when every step
    is one."""
    attrs = {"standard_name": "time", "axis": "T"}
    dates = None if as_dates is False else _time.dates_of(steps, calendar, use_cftime)
    if as_dates and dates is None:
        bad = next(s for s in steps if _time.step_date(s, calendar) is None)
        raise ValueError(f"{path}: step {bad} is not a date YYYYMMDDHH of the {calendar} calendar: "
                         f"open with steps_as='integer'")
    if dates is None:
        values = np.asarray(steps, dtype=np.int64)
        attrs["long_name"] = "time step"
        if as_dates is None or _time.dates_of(steps, calendar, use_cftime) is None:
            # Steps as they stand, in rec2nc's units, so cdo and xarray date them as it does.
            attrs.update(units=_time.STEP_UNITS, calendar=calendar)
        return Variable((dim,), values, attrs, {"dtype": _int_dtype(steps)})
    attrs["long_name"] = "time"
    first = _time.step_date(steps[0], calendar)
    encoding = {"units": _time.hours_units(first), "calendar": calendar, "dtype": np.dtype(np.int64)}
    return Variable((dim,), dates, attrs, encoding)


class KorvanBackendEntrypoint(BackendEntrypoint):
    """xarray's engine for korvan's record files.

    ``xr.open_dataset(path)`` picks it from the file's first bytes; ``engine="korvan"``
    names it. See :meth:`open_dataset` for its keywords.
    """

    description = "Open korvan record files (a time series of labelled records) in xarray, lazily"
    url = URL
    open_dataset_parameters = ("filename_or_obj", "drop_variables", "mask_and_scale", "decode_times",
                               "decode_timedelta", "use_cftime", "concat_characters", "decode_coords", "names",
                               "steps_as", "dims_per_name", "calendar", "lock")

    def guess_can_open(self, filename_or_obj: Any) -> bool:
        try:
            path = os.fspath(filename_or_obj)
        except TypeError:
            return False
        return isinstance(path, str) and looks_like_records(path)

    def open_dataset(self, filename_or_obj: Union[str, os.PathLike], *,
                     drop_variables: Union[str, Iterable[str], None] = None, mask_and_scale: Optional[bool] = None,
                     decode_times: Optional[bool] = None, decode_timedelta: Optional[bool] = None,
                     use_cftime: Optional[bool] = None, concat_characters: Optional[bool] = None,
                     decode_coords: Optional[bool] = None, names: Union[str, Sequence[str], None] = None,
                     steps_as: Optional[str] = None, dims_per_name: bool = False,
                     calendar: str = _time.DEFAULT_CALENDAR, lock: Any = None) -> Dataset:
        """Opens a record file as a Dataset, reading its labels only.

        Args:
            filename_or_obj: the record file's path (made absolute: the arrays read it from
                any working directory).
            drop_variables: names to leave out.
            names: the names to keep (a str or a list); the others are left out.
            decode_times: False keeps the steps as integers. By default ``time`` holds dates
                when every step is a date YYYYMMDDHH of ``calendar`` (datetime64, or cftime
                objects for the other calendars and with ``use_cftime=True``), and the steps
                as integers otherwise, with rec2nc's units "hours since 1900-01-01 00:00:00".
            use_cftime: True gives cftime dates in the standard calendars too.
            calendar: the CF calendar of the dated steps (default proleptic_gregorian).
            steps_as: "date" requires every step to be a date; "integer" keeps integers.
            dims_per_name: when the names' steps or levels differ, give each such name
                dimensions of its own (time_NAME, level_NAME) instead of refusing. A name on
                another grid always gets its own y_NAME and x_NAME.
            lock: a lock (threading.Lock, a Dask lock, ...) held around every read; the reads
                need none, they run in parallel without one.
            mask_and_scale, decode_timedelta, concat_characters, decode_coords: the decoders
                xarray passes; a record file has nothing for them to act on.

        Returns:
            A Dataset: one variable per name with the attributes record_kind, record_name,
            record_word7 and record_density (rec2nc's), ``encoding`` with dtype, source,
            original_shape, preferred_chunks (a step with all its levels) and record_density;
            coordinates time (axis T) and level (axis Z). ``ds.close()`` closes the file.

        Raises:
            ValueError: names whose records do not form complete sets, or differ in steps or
                levels (without dims_per_name), a steps_as or calendar not known.
            korvan.FormatError: a damaged or foreign file, and a kept name whose kind or name
                is not printable UTF-8 (it would be a variable name): ``file`` and ``pair``
                say where. OSError: the file cannot be read.

        Example:
            >>> ds = xr.open_dataset("in.rec", engine="korvan", chunks={})  # doctest: +SKIP
            >>> ds.TEMP.cumsum("time")                                      # doctest: +SKIP
        """
        if steps_as not in (None, "integer", "date"):
            raise ValueError(f"steps_as is 'integer' or 'date', not {steps_as!r}")
        _time.check_calendar(calendar)
        path = os.path.abspath(os.path.expanduser(os.fspath(filename_or_obj)))
        store = KorvanStore(path, lock)
        try:
            return self._dataset(store, drop_variables, names, steps_as, decode_times, dims_per_name, calendar,
                                 use_cftime)
        except BaseException:
            store.close()
            raise

    def _dataset(self, store, drop_variables, names, steps_as, decode_times, dims_per_name, calendar, use_cftime):
        path = store.path
        labels = store.file().labels
        want = [names] if isinstance(names, str) else names
        drop = [drop_variables] if isinstance(drop_variables, str) else list(drop_variables or [])

        series = []
        for name, rows in labels.groupby("name", sort=False):
            var = _text(name)
            if (want is not None and var not in want) or var in drop:
                continue
            check_words(path, rows)
            series.append(_Series(path, var, rows))
        if want is not None:
            absent = sorted(set(want) - {s.name for s in series})
            if absent:
                raise ValueError(f"{path}: no records named {', '.join(absent)}")

        as_dates = False if decode_times is False or steps_as == "integer" else (True if steps_as == "date" else None)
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
                coords[tdim] = _time_variable(path, tdim, s.steps, as_dates, calendar, use_cftime)
                coords[ldim] = Variable((ldim,), np.asarray(s.levels, dtype=np.int64),
                                        {"long_name": "level", "axis": "Z"}, {"dtype": _int_dtype(s.levels)})
            data = indexing.LazilyIndexedArray(KorvanArray(store, s.index, s.field_shape, s.dtype))
            attrs = {ATT_KIND: s.kind, ATT_NAME: s.record_name, ATT_WORD7: s.word7, ATT_DENSITY: s.density}
            if s.field_dims != ("y", "x"):  # the dimensions the shape of the values does not show
                attrs.update({ATT_DIM1: s.dim1, ATT_DIM2: s.dim2})
            dims = (tdim, ldim) + fdims
            shape = (len(s.steps), len(s.levels)) + s.field_shape
            encoding = {"dtype": str if s.dtype.kind == "U" else s.dtype, "source": path, "original_shape": shape,
                        "preferred_chunks": dict(zip(dims, (1,) + shape[1:])), ATT_DENSITY: s.density}
            variables[s.name] = Variable(dims, data, attrs, encoding)
        ds = Dataset(variables, coords=coords, attrs={"Conventions": "CF-1.8", "source": "record file " + path})
        ds.encoding["source"] = path
        ds.set_close(store.close)
        return ds
