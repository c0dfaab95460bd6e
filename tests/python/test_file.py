"""korvan.open, korvan.write and their errors, against files sergen writes."""

import pickle
import struct
import threading

import numpy as np
import pytest

import korvan
from conftest import read, sergen


def framed(path):
    """The payloads of a file of framed records (4-byte big-endian markers around each)."""
    data, at, out = read(path), 0, []
    while at < len(data):
        (n,) = struct.unpack(">I", data[at:at + 4])
        out.append(data[at + 4:at + 4 + n])
        at += n + 8
    return out


def service_values(path):
    """What the record file's reader gives back, as sergen writes it in SERVICE form: a header
    record and a record of big-endian doubles per pair."""
    return [np.frombuffer(p, dtype=">f8").astype(np.float64) for p in framed(path)[1::2]]


# Kind, density, dimensions, word 7: Python reads what the library's getfld2 reads, bit for bit.
CASES = [("GRID", d, (7, 3), 0) for d in (0, 1, 2, 3, 4, 8, -2)] + [
    ("SPEC", 1, (5, 2), 4), ("SPEC", 2, (5, 2), 4), ("SPEC", 4, (6, 1), 5), ("FOUR", 3, (4, 3), 0),
    ("ZONL", 2, (1, 9), 0)]


@pytest.mark.parametrize("kind,density,dims,word7", CASES)
def test_reads_what_getfld2_reads_bit_for_bit(tmp, kind, density, dims, word7):
    opts = dict(kind=kind, density=str(density), dims=tuple(map(str, dims)), word7=str(word7), sets="2", levels="2")
    rec = sergen(tmp / "a.rec", **opts)
    expected = service_values(sergen(tmp / "a.srv", service=True, **opts))
    f = korvan.open(rec)
    assert len(f) == 4 == len(expected)
    for i, want in enumerate(expected):
        got = f.read(i)
        assert got.dtype == (np.complex128 if kind in ("SPEC", "FOUR") else np.float64)
        assert got.shape == (dims[1], dims[0])
        assert got.flags.c_contiguous and got.base is not None  # handed over, not copied
        assert np.array_equal(got.view(np.uint64).ravel(), want.view(np.uint64))
        into = np.empty_like(got)
        f.read_into(i, into)
        assert np.array_equal(into.view(np.uint64), got.view(np.uint64))


def test_labels_table_iteration_and_words(tmp):
    rec = sergen(tmp / "a.rec", sets="3", levels="2", dims=("4", "2"), density="1", start_step="6", step_inc="6")
    f = korvan.open(rec)
    t = f.labels
    assert list(t.columns) == ["kind", "step", "name", "level", "dim1", "dim2", "word7", "density", "values", "offset"]
    assert t["step"].tolist() == [6, 6, 12, 12, 18, 18]
    assert t["level"].tolist() == [20, 10] * 3
    assert set(t["kind"]) == {"GRID"} and set(t["name"]) == {"TEMP"} and set(t["values"]) == {8}
    # A pair at density 1: label record 72 bytes, data record 8 + 8 x 8.
    assert t["offset"].tolist() == [i * (72 + 72) for i in range(6)]
    pairs = list(f)
    assert len(pairs) == 6 and pairs[3].label == korvan.Label("GRID", 12, "TEMP", 10, 4, 2, 0, 1)
    assert np.array_equal(pairs[3].values, f.read(3))
    # The data words of density 1 are the values' bit patterns, -0.0 stored as +0.0.
    words = f.read_words(3)
    assert words.dtype == np.int64 and np.array_equal(words, np.where(f.read(3) == 0, 0.0, f.read(3)).view(np.int64).ravel())
    assert f.read(-1).shape == (2, 4)
    with pytest.raises(IndexError, match="no pair 6"):
        f.read(6)


@pytest.mark.parametrize("density", [0, 1, 2, 3, 4])
def test_write_equals_the_library_packer(tmp, density):
    """Values written at a density give the bytes sergen writes through putfld2 at it."""
    opts = dict(sets="2", levels="3", dims=("6", "5"), kind="GRID")
    source = korvan.open(sergen(tmp / "d1.rec", density="1", **opts))
    korvan.write(tmp / "w.rec", ((p.label, p.values) for p in source), density=density)
    assert read(tmp / "w.rec") == read(sergen(tmp / f"d{density}.rec", density=str(density), **opts))


def test_write_text_complex_and_words_read_back(tmp):
    spectral = np.arange(6, dtype=np.float64).view(np.complex128).reshape(1, 3) * (1 - 2j)
    pairs = [
        (korvan.Label("LABL", 0, "INFO", 1, 10, 1, 0, 1), "RUN 4 OF 12"),
        (("CHAR", 0, "NOTE", 1, 2, 1, 0, 0), "sixteen chars!!!"),
        (dict(kind="SPEC", step=6, name="VORT", level=500, dim1=3, dim2=1, word7=3, density=1), spectral),
        (korvan.Label("GRID", 6, "RAW", 1, 2, 1, 0, 0), korvan.Words([7, -1])),
    ]
    korvan.write(tmp / "t.rec", pairs)
    f = korvan.open(tmp / "t.rec")
    assert f.read(0) == "RUN 4 OF 12".ljust(80)
    assert f.read(1) == "sixteen chars!!!"
    assert np.array_equal(f.read(2), spectral) and f.read(2).dtype == np.complex128
    assert f.read_words(3).tolist() == [7, -1]
    assert f.labels["kind"].tolist() == ["LABL", "CHAR", "SPEC", "GRID"]


def test_write_is_whole_or_nothing(tmp):
    target = tmp / "out.rec"
    target.write_bytes(b"old")
    good = (korvan.Label("GRID", 6, "TEMP", 1, 2, 1, 0, 1), np.ones(2))
    # Each refusal says its numbers: the density given and those written, the two counts.
    for bad, error, reason in [
            ((korvan.Label("GRID", 6, "TEMP", 1, 2, 1, 0, 40), np.ones(2)), korvan.ArgumentError,
             r"pair 1: density 40: the writer packs at densities -4 to 4 \(a file may hold -32 to 32"),
            ((korvan.Label("GRID", 6, "TEMP", 1, 2, 1, 0, 1), np.ones(3)), korvan.ArgumentError,
             r"pair 1: the label's dim1 x dim2 is 2 x 1 = 2 values, 3 given"),
            ((korvan.Label("SPEC", 6, "VORT", 1, 2, 1, 0, 1), np.ones(4, complex)), korvan.ArgumentError,
             r"dim1 x dim2 is 2 x 1 = 2 complex values, 4 given"),
            ((korvan.Label("GRID", 6, "TEMP", 1, 2, 1, 0, 2), np.array([1.0, np.inf])), korvan.Error, "finite")]:
        with pytest.raises(error, match=reason):
            korvan.write(target, [good, bad])
        assert target.read_bytes() == b"old"
        assert sorted(p.name for p in tmp.iterdir()) == ["out.rec"]  # nothing left behind
    with pytest.raises(ZeroDivisionError):
        korvan.write(target, ((good[0], 1 / 0 if i else good[1]) for i in range(2)))
    assert target.read_bytes() == b"old"
    with pytest.raises(FileNotFoundError):
        korvan.write(tmp / "no" / "such" / "dir.rec", [good])


def test_damaged_and_foreign_files_raise_never_crash(tmp):
    rec = sergen(tmp / "a.rec", sets="2", levels="2", density="2")
    whole = read(rec)
    with pytest.raises(FileNotFoundError):
        korvan.open(tmp / "missing.rec")
    cut = tmp / "cut.rec"
    cut.write_bytes(whole[:-9])
    with pytest.raises(korvan.FormatError) as e:
        korvan.open(cut)
    assert e.value.file == str(cut) and e.value.pair == 3 and str(cut) in str(e.value)
    (tmp / "text.rec").write_text("netcdf x {\n}\n")
    import xarray as xr

    xr.Dataset({"v": ("x", np.arange(3.0))}).to_netcdf(tmp / "x.nc")
    for foreign in ("text.rec", "x.nc"):
        with pytest.raises(korvan.FormatError):
            korvan.open(tmp / foreign)
    # Every byte of the first two pairs flipped in turn: data or an error, and the next file opens.
    size = len(whole) // 2
    for at in range(0, size, 3):
        bad = bytearray(whole)
        bad[at] ^= 0xFF
        (tmp / "flip.rec").write_bytes(bytes(bad))
        try:
            f = korvan.open(tmp / "flip.rec")
            for i in range(len(f)):
                f.read(i)
        except korvan.Error as err:
            assert err.file == str(tmp / "flip.rec")
    assert len(korvan.open(rec)) == 4


def test_pickles_by_path_and_reads_from_threads(tmp):
    rec = sergen(tmp / "a.rec", sets="4", levels="5", dims=("30", "20"), density="3")
    f = korvan.open(rec)
    g = pickle.loads(pickle.dumps(f))
    assert g.path == f.path and len(g) == len(f)
    assert np.array_equal(g.read(7), f.read(7))
    r = pickle.loads(pickle.dumps(f._reader))
    assert len(r) == 20
    expected = [f.read(i) for i in range(len(f))]
    failures = []

    def work():
        for i in range(len(f)):
            if not np.array_equal(f.read(i), expected[i]):
                failures.append(i)

    threads = [threading.Thread(target=work) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert failures == []
