"""korvan's record files from Python.

    import korvan
    f = korvan.open("in.rec")        # reads the labels only
    f.labels                         # a pandas DataFrame, one row a pair
    f.read(0)                        # numpy float64 (complex128, str) of pair 0
    korvan.timesum("in.rec", "out.rec")

With xarray, ``xr.open_dataset("in.rec")`` (engine "korvan") gives the file as a Dataset,
and ``korvan.to_records(ds, "out.rec")`` (or ``ds.korvan.to_records(...)``) writes one back.
``python3 -m korvan --help`` lists the commands of the package.
"""

from __future__ import annotations

import collections
import os
from typing import TYPE_CHECKING, Any, Dict, Iterable, Iterator, Mapping, Optional, Sequence, Tuple, Union

import numpy as np

from . import _korvan
from ._errors import ArgumentError, ChangedError, Error, FormatError, RefusedError

if TYPE_CHECKING:  # pragma: no cover
    import pandas
    import xarray

__version__ = "1.0"
__all__ = ["open", "File", "Label", "Words", "write", "timesum", "inventory", "to_records", "timesum_series", "Error",
           "FormatError", "ArgumentError", "RefusedError", "ChangedError"]

PathLike = Union[str, "os.PathLike[str]"]

# The 8 words of a label; kind and name as their 4 bytes (blanks kept) decoded from UTF-8, any
# other byte kept as a lone surrogate ("surrogateescape", see _names): written back the same.
Label = collections.namedtuple("Label", "kind step name level dim1 dim2 word7 density")
Pair = collections.namedtuple("Pair", "label values")

LABEL_COLUMNS = list(Label._fields)

# The densities the writer packs at, and those a file may hold (the reader takes them all;
# korvan writes a density above 4 as 4).
WRITTEN_DENSITIES = (-4, 4)
READ_DENSITIES = (-32, 32)

class File:
    """An open record file: its index of pairs, each pair decoded when asked.

    Safe to read from several threads at once. Holds one descriptor until :meth:`close` (or
    the end of a ``with`` block); pickles by its absolute path (the copy opens the file anew).
    ``identity`` is the file's (device, inode, size, modification time in ns) when opened.

    Raises (on opening):
        FileNotFoundError, OSError: the file cannot be opened.
        FormatError: a damaged, cut or foreign file (``file``, ``pair`` and ``reason`` say where).

    Example:
        >>> with korvan.open("in.rec") as f:          # doctest: +SKIP
        ...     first = f.read(0)
    """

    def __init__(self, path: PathLike):
        path = os.path.abspath(os.fspath(path))
        before = os.stat(path)
        self._reader = _korvan.Reader(path)
        after = os.stat(path)
        self.identity: Tuple[int, int, int, int] = _identity(after)
        if _identity(before) != self.identity:
            self._reader.close()
            raise ChangedError(f"{path}: the file changed while it was opened", file=path,
                               reason="changed while it was opened")
        self._labels: Any = None

    @property
    def path(self) -> str:
        """The file's absolute path."""
        return self._reader.path

    @property
    def closed(self) -> bool:
        return self._reader.closed

    def close(self) -> None:
        """Lets the file's descriptor go; reading afterwards raises ValueError. A read running
        on another thread finishes first."""
        self._reader.close()

    def __len__(self) -> int:
        return len(self._reader)

    def __repr__(self) -> str:
        if self.closed:
            return f"<korvan.File {self.path!r}: closed>"
        return f"<korvan.File {self.path!r}: {len(self)} pairs>"

    def __reduce__(self):
        return (File, (self.path,))

    @property
    def decoded(self) -> int:
        """How many pairs this object has decoded (read and read_into calls)."""
        return self._reader.decoded

    @property
    def labels(self) -> "pandas.DataFrame":
        """The labels as a pandas DataFrame: kind, step, name, level, dim1, dim2, word7, density,
        the value count and the byte offset of each pair. Kind and name bytes that are not
        UTF-8 come as lone surrogates (``name.encode("utf-8", "surrogateescape")`` gives them)."""
        if self._labels is None:
            import pandas as pd

            cols = self._reader.labels()
            self._labels = pd.DataFrame({c: cols[c] for c in LABEL_COLUMNS + ["values", "offset"]})
        return self._labels

    def label(self, i: int) -> Label:
        """Pair i's label (negative i counts from the end); IndexError past the end. Kind and
        name as in :attr:`labels`, never a UnicodeDecodeError."""
        return Label(*self._reader.label(i))

    def read(self, i: int) -> Union[np.ndarray, str]:
        """Pair i's values, bit for bit as the library decodes them.

        Args:
            i: the pair, from 0 (negative counts from the end).

        Returns:
            float64 of shape (dim2, dim1) (flat when the dimensions do not give the value
            count), complex128 for SPEC and FOUR, a str for CHAR and LABL.

        Raises:
            IndexError: no pair i. FormatError: a damaged record. ValueError: the file is closed.

        Example:
            >>> korvan.open("in.rec").read(0).shape      # doctest: +SKIP
            (5, 10)
        """
        return self._reader.read(i)

    def read_into(self, i: int, out: np.ndarray) -> None:
        """Decodes pair i into ``out``, a writeable C-contiguous float64 (complex128) array
        of the pair's value count; ValueError for another array, TypeError for text."""
        self._reader.read_into(i, out)

    def read_block(self, pairs: Sequence[int], out: np.ndarray) -> None:
        """Decodes the pairs (of one kind and value count) one after another into ``out``, a
        writeable C-contiguous array of shape (len(pairs), ...); ValueError when they differ
        or ``out`` does not fit."""
        self._reader.read_block(pairs, out)

    def read_words(self, i: int) -> np.ndarray:
        """Pair i's data words as they are, int64 in host order."""
        return self._reader.read_words(i)

    def __getitem__(self, i: int) -> Pair:
        return Pair(self.label(i), self.read(i))

    def __iter__(self) -> Iterator[Pair]:
        for i in range(len(self)):
            yield self[i]

    def __enter__(self) -> "File":
        return self

    def __exit__(self, *exc: Any) -> bool:
        self.close()
        return False


def _identity(st: os.stat_result) -> Tuple[int, int, int, int]:
    return (st.st_dev, st.st_ino, st.st_size, st.st_mtime_ns)


def open(path: PathLike) -> File:  # noqa: A001 (the package's own open, as in gzip and tarfile)
    """Opens a record file and reads its labels (every pair is checked, none decoded).

    Args:
        path: the record file.

    Returns:
        A :class:`File`; close it with ``close()`` or use it in a ``with`` block.

    Raises:
        FileNotFoundError, OSError: the file cannot be opened.
        FormatError: a damaged, cut or foreign file, with ``file``, ``pair`` and ``reason``.

    Example:
        >>> with korvan.open("examples/in.dat") as f:   # doctest: +SKIP
        ...     print(len(f), f.label(0).name, f.read(0).shape)
        12 TEMP (5, 10)
    """
    return File(path)


class Words:
    """Data words to be written as they are (int64, host order), as File.read_words gives them."""

    def __init__(self, words: Any):
        self.words = np.ascontiguousarray(words, dtype=np.int64)


LabelLike = Union[Label, Sequence[Any], Mapping[str, Any]]


def _label_items(label: LabelLike, density: Optional[int] = None) -> list:
    if isinstance(label, dict):
        label = [label.get(k, 0) for k in LABEL_COLUMNS]
    items = list(label)
    if len(items) != 8:
        raise ValueError(f"a label is 8 items ({', '.join(LABEL_COLUMNS)}), not {len(items)}")
    if density is not None:
        items[7] = density
    return [str(items[0]), int(items[1]), str(items[2])] + [int(v) for v in items[3:]]


COMPLEX_KINDS = ("SPEC", "FOUR")
TEXT_KINDS = ("CHAR", "LABL")


class _Writing:
    """One record file written whole or not at all: the target is replaced at the end of a
    `with` block that ends normally, and left as it was otherwise."""

    def __init__(self, path: PathLike):
        self.path = os.fspath(path)
        self._writer = _korvan.Writer(self.path)
        self.pairs = 0

    def _refuse(self, reason: str) -> None:
        raise ArgumentError(f"{self.path}: pair {self.pairs}: {reason}", file=self.path, pair=self.pairs,
                            reason=reason)

    def write(self, label: LabelLike, data: Any, density: Optional[int] = None) -> None:
        items = _label_items(label, density)
        kind, dim1, dim2, d = items[0].rstrip(" "), items[4], items[5], items[7]
        lo, hi = WRITTEN_DENSITIES
        if not lo <= d <= hi:
            self._refuse(f"density {d}: the writer packs at densities {lo} to {hi} (a file may hold "
                         f"{READ_DENSITIES[0]} to {READ_DENSITIES[1]}, and korvan writes a density above 4 as 4)")
        if isinstance(data, Words):
            self._writer.write(items, data.words, raw=True)
        else:
            if kind not in TEXT_KINDS and dim1 > 0 and dim2 > 0 and not isinstance(data, str):
                given = np.size(data)
                if given != dim1 * dim2:
                    what = "complex values" if kind in COMPLEX_KINDS else "values"
                    self._refuse(f"the label's dim1 x dim2 is {dim1} x {dim2} = {dim1 * dim2} {what}, "
                                 f"{given} given")
            self._writer.write(items, data)
        self.pairs += 1

    def __enter__(self) -> "_Writing":
        return self

    def __exit__(self, exc_type, exc, tb) -> bool:
        if exc_type is None:
            self._writer.commit()
        else:
            self._writer.discard()
        return False


def write(path: PathLike, pairs: Iterable[Tuple[LabelLike, Any]], *, density: Optional[int] = None) -> None:
    """Writes a record file of ``pairs``, whole or nothing.

    Args:
        path: the file to write; replaced only once every pair is written.
        pairs: (label, values) each: a Label (or its 8 items, or a dict of its fields) and
            float64 values of dim1 x dim2 (complex128 for SPEC and FOUR, a str for CHAR and
            LABL, :class:`Words` for data words as they are).
        density: -4 to 4, when given, replaces every label's.

    Raises:
        ArgumentError: a density outside -4 to 4, a value count other than the label's (both
            numbers said), a value NaN or infinite at density 2 to 4; ``pair`` is the pair.
        OSError: the file cannot be written. On any error the target is left as it was.

    Example:
        >>> korvan.write("one.rec", [(korvan.Label("GRID", 6, "TEMP", 1000, 3, 2, 0, 1),
        ...                           np.zeros((2, 3)))])          # doctest: +SKIP
    """
    with _Writing(path) as w:
        for label, data in pairs:
            w.write(label, data, density)


def timesum(input: PathLike, output: PathLike, sync: bool = True,  # noqa: A002
            threads: Optional[int] = None, progress: Optional[bool] = None) -> Tuple[int, int]:
    """korvan's running time sum of ``input`` into ``output``, in this process.

    The output equals korvan's byte for byte, at every thread count, with a progress line
    or without.

    Args:
        input: the record file to sum. output: the file to write (replaced whole).
        sync: False does not wait for the output to reach the disk before it replaces the
            target, as ``KORVAN_SYNC=0`` for korvan.
        threads: the threads in all, 1 to 64 (as ``KORVAN_THREADS``); None as korvan
            chooses (the processors free, at most 4, at most 2 at density 1).
        progress: as korvan, a progress line on standard error while the sum runs (the part
            of the input done, MB/s, the time left; redrawn at most 4 times a second on a
            terminal, erased at the end) and a closing line after a normal end (sets,
            values, bytes, seconds, rate, peak memory). None follows ``KORVAN_PROGRESS``:
            unset, shown when standard error is a terminal; ``0`` never; ``1`` also to a
            file or pipe (a plain line every 5 seconds). True or False: always, never.

    Returns:
        (sets, levels): the number of sets and of levels a set.

    Raises:
        RefusedError: an input korvan refuses, with korvan's exit ``status``.
        FormatError, OSError: as the reader raises them. ValueError: threads out of range,
            or ``KORVAN_PROGRESS`` set to another value than 0 or 1 (progress=None).

    Example:
        >>> korvan.timesum("examples/in.dat", "sum.dat", sync=False)    # doctest: +SKIP
        (4, 3)
    """
    if threads is not None and not 1 <= int(threads) <= 64:
        raise ValueError(f"threads={threads}: 1 to 64, or None for korvan's choice")
    setting = os.environ.get("KORVAN_PROGRESS") if progress is None else ("1" if progress else "0")
    return _korvan.timesum(os.fspath(input), os.fspath(output), bool(sync), 0 if threads is None else int(threads),
                           setting)


def _stats(values: np.ndarray) -> Tuple[float, float, float]:
    v = np.asarray(values)
    if v.dtype.kind == "c":
        v = v.view(np.float64)
    v = v[~np.isnan(v)]
    if v.size == 0:
        return np.nan, np.nan, np.nan
    # recinfo adds the values one after another: a running sum gives the same mean to the bit.
    return float(v.min()), float(v.max()), float(np.cumsum(v)[-1] / v.size)


def inventory(path: PathLike) -> "pandas.DataFrame":
    """What recinfo lists for a file.

    Args:
        path: the record file.

    Returns:
        A pandas DataFrame, one row a pair: the label's fields, the value count, and the
        minimum, maximum and mean of the values that are numbers (``text`` for CHAR and LABL).

    Raises:
        FormatError, OSError: as :func:`open` raises them.

    Example:
        >>> korvan.inventory("examples/in.dat")[["step", "level", "mean"]]   # doctest: +SKIP
    """
    import pandas as pd

    with File(path) as f:
        table = f.labels.drop(columns=["offset"]).copy()
        mins, maxs, means, texts = [], [], [], []
        for i in range(len(f)):
            values = f.read(i)
            if isinstance(values, str):
                mins.append(np.nan), maxs.append(np.nan), means.append(np.nan), texts.append(values.rstrip(" "))
                continue
            lo, hi, mean = _stats(values)
            mins.append(lo), maxs.append(hi), means.append(mean), texts.append(None)
    table["min"] = mins
    table["max"] = maxs
    table["mean"] = means
    table["text"] = pd.array(texts, dtype=object)
    return table


from .series import timesum_series  # noqa: E402 (needs the names above)


def to_records(obj: Union["xarray.DataArray", "xarray.Dataset"], path: PathLike, density: Optional[int] = None,
               name: Union[str, Mapping[str, str], None] = None) -> None:
    """Writes an xarray DataArray or Dataset as a record file, whole or nothing.

    The dimensions are taken by name (see :mod:`korvan.records`), never by position; what
    cannot be written as it is, is refused and nothing is written.

    Args:
        obj: a DataArray, or a Dataset (every data variable).
        path: the record file to write.
        density: -4 to 4 for every variable; by default each variable's ``record_density``.
        name: the record name for a DataArray (or a Dataset of one variable), or a dict of
            variable name to record name; needed for a name longer than 4 characters.

    Raises:
        ValueError: dimensions that cannot be mapped, a level, step or name that does not fit
            a label, two variables of one record name: each naming what it is about.
        TypeError: neither a DataArray nor a Dataset. ArgumentError, OSError: as :func:`write`.

    Example:
        >>> total = xr.open_dataset("examples/in.dat").TEMP.cumsum("time")   # doctest: +SKIP
        >>> korvan.to_records(total, "sum.dat", density=1)                     # doctest: +SKIP
    """
    from .records import to_records as _to_records

    _to_records(obj, path, density=density, name=name)


try:  # the accessor ds.korvan, where xarray is there
    from . import accessor as _accessor  # noqa: F401
except ImportError:  # pragma: no cover
    pass
