"""Kind and name words as the package hands them out, and as its commands show them.

A label's kind and name are 4 bytes each. The package gives them as str decoded from UTF-8
with every other byte kept as a lone surrogate U+DC80..U+DCFF ("surrogateescape", as
os.fsdecode does for file names): nothing is lost, nothing raises, and a label read back is
written with the same bytes. Where a name must be text (a variable of the xarray engine),
a word that is not printable UTF-8 is a damaged label: FormatError, naming file and pair.
Whatever the commands print goes through :func:`shown`, so a terminal never receives a
control character or a byte that is not UTF-8.
"""

from ._errors import FormatError


def shown(text: str) -> str:
    r"""``text`` with every character that is not printable shown as its bytes escaped, as
    korvan's tools quote names: \n, \r, \t, else \xHH a byte (ESC as \x1b, U+202E as
    \xe2\x80\xae, a byte that was not UTF-8 as itself: \x80)."""
    if text.isprintable():
        return text
    out = []
    for c in text:
        if c.isprintable():
            out.append(c)
        elif c in _SHORT:
            out.append(_SHORT[c])
        else:
            out.extend(f"\\x{b:02x}" for b in _bytes(c))
    return "".join(out)


_SHORT = {"\n": "\\n", "\r": "\\r", "\t": "\\t"}


def _bytes(c: str) -> bytes:
    try:
        return c.encode("utf-8", "surrogateescape")
    except UnicodeEncodeError:  # a surrogate that stands for no byte
        return c.encode("utf-8", "surrogatepass")


def shown_lines(text: str) -> str:
    """:func:`shown` line by line: a message of several lines keeps its line breaks."""
    return "\n".join(shown(line) for line in text.split("\n"))


def check_words(path: str, rows) -> None:
    """FormatError for the first pair of ``rows`` (a labels table) whose name or kind is not
    printable UTF-8: the engine makes them variable names, dimensions and attributes."""
    found = []
    for column in ("name", "kind"):
        bad = [w for w in rows[column].unique() if not w.isprintable()]
        if bad:
            pair = int(rows.index[rows[column].isin(bad)][0])
            found.append((pair, column, rows[column][pair]))
    if found:
        pair, column, word = min(found)
        reason = f'the {column} "{shown(word)}" is not printable UTF-8 text'
        raise FormatError(f"{path}: pair {pair}: {reason}: choose the other names with names=", file=path,
                          pair=pair, reason=reason)
