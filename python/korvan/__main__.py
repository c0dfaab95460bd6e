"""python3 -m korvan SUBCOMMAND ...: the package's commands, one table of subcommands."""

import sys


def _timesum_series(argv):
    from .series import main

    return main(argv)


# Each subcommand: its function of the remaining arguments, giving the exit status, and a line.
SUBCOMMANDS = {
    "timesum-series": (_timesum_series, "the running time sum of a series held in several files"),
}


def main(argv=None):
    argv = sys.argv[1:] if argv is None else argv
    if not argv or argv[0] not in SUBCOMMANDS:
        if argv and argv[0] in ("-h", "--help"):
            out, status = sys.stdout, 0
        else:
            out, status = sys.stderr, 2
        print("usage: python3 -m korvan SUBCOMMAND ...", file=out)
        for name, (_, line) in SUBCOMMANDS.items():
            print(f"  {name:16} {line}", file=out)
        return status
    return SUBCOMMANDS[argv[0]][0](argv[1:])


if __name__ == "__main__":
    sys.exit(main())
