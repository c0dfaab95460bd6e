"""korvan's record files from Python.

    import korvan
    f = korvan.open("in.rec")        # reads the labels only
    f.labels                         # a pandas DataFrame, one row a pair
    f.read(0)                        # numpy float64 (complex128, str) of pair 0
    korvan.timesum("in.rec", "out.rec")

With xarray, ``xr.open_dataset("in.rec")`` (engine "korvan") gives the file as a Dataset,
and ``korvan.to_records(ds, "out.rec")`` (or ``ds.korvan.to_records(...)``) writes one back.
"""

import collections
import os

import numpy as np

from . import _korvan
from ._errors import ArgumentError, Error, FormatError, RefusedError

__version__ = "1.0"
__all__ = ["open", "File", "Label", "Words", "write", "timesum", "inventory", "to_records", "timesum_series", "Error", "FormatError",
           "ArgumentError", "RefusedError"]

# The 8 words of a label; kind and name as their 4 characters (blanks kept).
Label = collections.namedtuple("Label", "kind step name level dim1 dim2 word7 density")
Pair = collections.namedtuple("Pair", "label values")

LABEL_COLUMNS = list(Label._fields)


class File:
    """An open record file: its index of pairs, each pair decoded when asked.

    Safe to read from several threads at once; pickles by path (the copy opens the file anew).
    """

    def __init__(self, path):
        self._reader = _korvan.Reader(os.fspath(path))
        self._labels = None

    @property
    def path(self):
        return self._reader.path

    def __len__(self):
        return len(self._reader)

    def __repr__(self):
        return f"<korvan.File {self.path!r}: {len(self)} pairs>"

    def __reduce__(self):
        return (File, (self.path,))

    @property
    def decoded(self):
        """How many pairs this object has decoded (read and read_into calls)."""
        return self._reader.decoded

    @property
    def labels(self):
        """The labels as a pandas DataFrame: kind, step, name, level, dim1, dim2, word7, density,
        the value count and the byte offset of each pair."""
        if self._labels is None:
            import pandas as pd

            cols = self._reader.labels()
            self._labels = pd.DataFrame({c: cols[c] for c in LABEL_COLUMNS + ["values", "offset"]})
        return self._labels

    def label(self, i):
        return Label(*self._reader.label(i))

    def read(self, i):
        """Pair i's values: float64 of shape (dim2, dim1), complex128 for SPEC and FOUR, str
        for CHAR and LABL."""
        return self._reader.read(i)

    def read_into(self, i, out):
        """Decodes pair i into ``out``, a writeable C-contiguous float64 (complex128) array
        of the pair's value count."""
        self._reader.read_into(i, out)

    def read_block(self, pairs, out):
        """Decodes the pairs (of one kind and value count) one after another into ``out``, a
        writeable C-contiguous array of shape (len(pairs), ...)."""
        self._reader.read_block(pairs, out)

    def read_words(self, i):
        """Pair i's data words as they are, int64 in host order."""
        return self._reader.read_words(i)

    def __getitem__(self, i):
        return Pair(self.label(i), self.read(i))

    def __iter__(self):
        for i in range(len(self)):
            yield self[i]

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        return False


def open(path):  # noqa: A001 (the package's own open, as in gzip and tarfile)
    """Opens a record file; reads its labels only."""
    return File(path)


class Words:
    """Data words to be written as they are (int64, host order), as File.read_words gives them."""

    def __init__(self, words):
        self.words = np.ascontiguousarray(words, dtype=np.int64)


def _label_items(label, density=None):
    if isinstance(label, dict):
        label = [label.get(k, 0) for k in LABEL_COLUMNS]
    items = list(label)
    if len(items) != 8:
        raise ValueError(f"a label is 8 items ({', '.join(LABEL_COLUMNS)}), not {len(items)}")
    if density is not None:
        items[7] = density
    return [str(items[0]), int(items[1]), str(items[2])] + [int(v) for v in items[3:]]


class _Writing:
    """One record file written whole or not at all: the target is replaced at the end of a
    `with` block that ends normally, and left as it was otherwise."""

    def __init__(self, path):
        self._writer = _korvan.Writer(os.fspath(path))

    def write(self, label, data, density=None):
        items = _label_items(label, density)
        if isinstance(data, Words):
            self._writer.write(items, data.words, raw=True)
        else:
            self._writer.write(items, data)

    def __enter__(self):
        return self

    def __exit__(self, exc_type, exc, tb):
        if exc_type is None:
            self._writer.commit()
        else:
            self._writer.discard()
        return False


def write(path, pairs, *, density=None):
    """Writes a record file of ``pairs``, each (label, values): a Label (or 8 items, or a dict
    of the label's fields) and float64 values (complex128 for SPEC and FOUR, a str for CHAR
    and LABL, Words for data words as they are). ``density`` (0 to 4), when given, replaces
    every label's. Whole or nothing: on any error the target is left as it was."""
    with _Writing(path) as w:
        for label, data in pairs:
            w.write(label, data, density)


def timesum(input, output):  # noqa: A002
    """korvan's running time sum of ``input`` into ``output``, in this process: the output
    equals korvan's byte for byte. Returns (sets, levels); raises RefusedError (with korvan's
    status) for an input korvan refuses, OSError and FormatError as the reader does."""
    return _korvan.timesum(os.fspath(input), os.fspath(output))


def _stats(values):
    v = np.asarray(values)
    if v.dtype.kind == "c":
        v = v.view(np.float64)
    v = v[~np.isnan(v)]
    if v.size == 0:
        return np.nan, np.nan, np.nan
    # recinfo adds the values one after another: a running sum gives the same mean to the bit.
    return float(v.min()), float(v.max()), float(np.cumsum(v)[-1] / v.size)


def inventory(path):
    """What recinfo lists for a file, as a pandas DataFrame: the labels, the value count, and
    the minimum, maximum and mean of the values that are numbers (text for CHAR and LABL)."""
    import pandas as pd

    f = File(path)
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


def to_records(obj, path, density=None):
    """Writes an xarray DataArray or Dataset as a record file (see korvan.records)."""
    from .records import to_records as _to_records

    return _to_records(obj, path, density=density)


try:  # the accessor ds.korvan, where xarray is there
    from . import accessor as _accessor  # noqa: F401
except ImportError:  # pragma: no cover
    pass
