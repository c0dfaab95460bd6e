"""The exceptions of the korvan package; system errors are Python's own OSError."""


class Error(Exception):
    """A record file the library cannot read or write as asked.

    ``file`` is the file the error is about, ``pair`` the 0-based pair (None when the error
    is about no single pair), ``reason`` the library's reason, ``status`` korvan's status
    number for a refusal of the time sum (0 otherwise).
    """

    def __init__(self, message, file=None, pair=None, reason=None, status=0):
        super().__init__(message)
        self.file = file
        self.pair = pair
        self.reason = reason if reason is not None else message
        self.status = status


class FormatError(Error, ValueError):
    """The file is not a sound record file: damaged, cut short, or of another format."""


class ArgumentError(Error, ValueError):
    """A request the file cannot satisfy: a label, a density or values that do not fit."""


class RefusedError(Error):
    """The time sum refuses the input as korvan does; ``status`` is korvan's status."""


class ChangedError(Error, OSError):
    """A file replaced or changed (device, inode, size or modification time) since it was
    opened: its index no longer describes it, so it is not read."""
