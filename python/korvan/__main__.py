"""python3 -m korvan: the package's commands.

    python3 -m korvan inventory FILE [--csv]      what recinfo lists, from Python
    python3 -m korvan info FILE                   the names, steps, levels and grids of a file
    python3 -m korvan timesum IN OUT [--no-sync] [--threads N]
    python3 -m korvan timesum-series ...          the time sum of a series held in several files

Each command is one function in COMMANDS, taking its arguments (the words after the command's
name) and returning the exit status: 0 done, 1 failed (the reason on standard error), 2 a
wrong command line (argparse's own status). A module adds a command with
``COMMANDS["name"] = function``; the function's docstring's first line is its summary.
"""

from __future__ import annotations

import argparse
import sys
from typing import Callable, Dict, List, Optional, Sequence

from ._names import shown, shown_lines

PROG = "python3 -m korvan"
USAGE_STATUS = 2

Command = Callable[[List[str]], int]
COMMANDS: Dict[str, Command] = {}


def command(name: str) -> Callable[[Command], Command]:
    """Registers ``function`` as the command ``name``."""

    def register(function: Command) -> Command:
        COMMANDS[name] = function
        return function

    return register


def parser(name: str, function: Command) -> argparse.ArgumentParser:
    """The argument parser of a command, its description the function's docstring."""
    doc = (function.__doc__ or "").strip()
    return argparse.ArgumentParser(prog=f"{PROG} {name}", description=doc,
                                   formatter_class=argparse.RawDescriptionHelpFormatter)


def thread_count(text: str) -> int:
    """A thread count on the command line: 1 to 64 (a wrong one is a usage error)."""
    try:
        n = int(text)
    except ValueError:
        n = 0
    if not 1 <= n <= 64:
        raise argparse.ArgumentTypeError(f"{text!r} is not a thread count of 1 to 64")
    return n


def failed(error: BaseException) -> int:
    print(shown_lines(f"{PROG}: {error}"), file=sys.stderr)
    return 1


@command("inventory")
def inventory(argv: List[str]) -> int:
    """Lists each pair as recinfo does: its label, value count, minimum, maximum and mean.

    The text of CHAR and LABL records stands in the column text."""
    p = parser("inventory", inventory)
    p.add_argument("file", help="the record file")
    p.add_argument("--csv", action="store_true", help="comma-separated values instead of a table")
    args = p.parse_args(argv)
    import korvan

    try:
        table = korvan.inventory(args.file)
    except (korvan.Error, OSError) as e:
        return failed(e)
    for column in ("kind", "name", "text"):
        table[column] = table[column].map(lambda v: shown(v) if isinstance(v, str) else v)
    print(table.to_csv(index=False) if args.csv else table.to_string(index=False), end="" if args.csv else "\n")
    return 0


@command("info")
def info(argv: List[str]) -> int:
    """Says what a record file holds: per name its kind, density, grid, steps and levels."""
    p = parser("info", info)
    p.add_argument("file", help="the record file")
    args = p.parse_args(argv)
    import korvan

    try:
        with korvan.open(args.file) as f:
            labels = f.labels
            print(shown(f"{f.path}: {len(f)} pairs"))
            for name, rows in labels.groupby("name", sort=False):
                steps = list(dict.fromkeys(rows["step"]))
                levels = list(dict.fromkeys(rows["level"]))
                first = rows.iloc[0]
                print(shown(f"{name.rstrip()}: {first['kind'].rstrip()} density {first['density']}, "
                            f"{first['dim1']} x {first['dim2']}, {len(steps)} steps {steps[0]} to {steps[-1]}, "
                            f"{len(levels)} levels {', '.join(map(str, levels))}"))
    except (korvan.Error, OSError) as e:
        return failed(e)
    return 0


@command("timesum")
def timesum(argv: List[str]) -> int:
    """Writes the running time sum of IN to OUT in this process, the bytes korvan writes."""
    p = parser("timesum", timesum)
    p.add_argument("input", metavar="IN", help="the record file to sum")
    p.add_argument("output", metavar="OUT", help="the record file to write")
    p.add_argument("--no-sync", action="store_true",
                   help="do not wait for the output to reach the disk before it replaces OUT (KORVAN_SYNC=0)")
    p.add_argument("--threads", type=thread_count, default=None, metavar="N",
                   help="threads in all, 1 to 64 (default: as korvan chooses, as KORVAN_THREADS unset)")
    args = p.parse_args(argv)
    import korvan

    try:
        sets, levels = korvan.timesum(args.input, args.output, sync=not args.no_sync, threads=args.threads)
    except (korvan.Error, OSError, ValueError) as e:
        return failed(e)
    print(f"{args.output}: {sets} sets of {levels} levels")
    return 0


@command("timesum-series")
def timesum_series(argv: List[str]) -> int:
    """The running time sum of a series held in several files (--help for its options)."""
    from .series import main as series_main

    return series_main(argv)


def usage() -> str:
    width = max(map(len, COMMANDS))
    lines = [f"usage: {PROG} COMMAND [ARGS...]   ({PROG} COMMAND --help for a command's own)", "", "commands:"]
    for name in sorted(COMMANDS):
        summary = (COMMANDS[name].__doc__ or "").strip().split("\n")[0]
        lines.append(f"  {name:<{width}}  {summary}")
    return "\n".join(lines)


def main(argv: Optional[Sequence[str]] = None) -> int:
    """Runs the command named by argv[0]; returns its exit status."""
    args = list(sys.argv[1:] if argv is None else argv)
    if args and args[0] in ("-h", "--help"):
        print(usage())
        return 0
    if not args or args[0] not in COMMANDS:
        print(usage(), file=sys.stderr)
        if args:
            print(f"{PROG}: no command {args[0]!r}", file=sys.stderr)
        return USAGE_STATUS
    try:
        return COMMANDS[args[0]](args[1:])
    except SystemExit as e:  # argparse: --help (0) or a wrong command line (2)
        return int(e.code or 0)


if __name__ == "__main__":
    sys.exit(main())
