"""The running time sum of a series held in several files, on threads or on a dask.distributed
cluster: each output holds the sums of its input's sets, continuing from the previous file's
last set, so that the outputs joined are korvan's output for the inputs joined, byte for byte.

The sum is planned from the labels alone, then split by levels: each level is a chain of its
own through the whole series, so a part (a range of levels) reads only its levels' records,
sums them in set order and writes their pairs at their known places in the outputs. Nothing
travels between parts; a part run twice (a worker lost and its task run again) writes the
same bytes. The outputs are written as unfinished files beside their targets and moved over
them only once every part is written: each output is whole or not there at all.
"""

import argparse
import concurrent.futures
import os
import sys
import uuid

from . import _korvan
from ._errors import ArgumentError, Error, FormatError, RefusedError
from ._names import shown

__all__ = ["timesum_series", "SeriesSummary"]

# What a part holds beside its records: the running sums of its levels (8 bytes a value), a
# record buffer and a block of output. The default keeps a part's sums within this.
DEFAULT_PART_MEMORY = 256 << 20

_ERRORS = {"format": FormatError, "argument": ArgumentError, "refused": RefusedError}


class SeriesSummary(tuple):
    """(sets, levels, parts): sets summed, levels of a set, parts the sum ran in."""

    __slots__ = ()

    def __new__(cls, sets, levels, parts):
        return super().__new__(cls, (sets, levels, parts))

    sets = property(lambda self: self[0])
    levels = property(lambda self: self[1])
    parts = property(lambda self: self[2])


def _exception(err):
    if err["kind"] == "system":
        return OSError(err["errnum"], err["message"], err["file"])
    return _ERRORS.get(err["kind"], Error)(err["message"], err["file"], err["pair"], err["reason"], err["status"])


def _sum_part(task):
    """One part, where it runs: its levels planned again from the files' labels and summed into
    the unfinished outputs. None, or (position, error) for its first failure."""
    return _korvan.sum_series_levels(*task)


def _ranges(levels, values, parts, part_memory):
    """Consecutive level ranges (first, count), as even as they come."""
    per_level = max(1, values * 8)
    at_most = max(1, part_memory // per_level)
    parts = max(parts, -(-levels // at_most))
    parts = max(1, min(parts, levels))
    base, extra = divmod(levels, parts)
    ranges, first = [], 0
    for k in range(parts):
        count = base + (1 if k < extra else 0)
        ranges.append((first, count))
        first += count
    return ranges


class _Line:
    """A line on a terminal, rewritten as parts finish; nothing elsewhere."""

    def __init__(self, total, stream=None):
        self.stream = stream or sys.stderr
        self.total = total
        self.done = 0
        self.on = self.stream.isatty()
        self.show()

    def show(self):
        if self.on:
            self.stream.write(f"\rkorvan: series sum: {self.done} of {self.total} level ranges done")
            self.stream.flush()

    def step(self):
        self.done += 1
        self.show()

    def end(self):
        if self.on:
            self.stream.write("\n")
            self.stream.flush()


def _on_threads(tasks, threads, progress):
    line = _Line(len(tasks)) if progress else None
    results = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=threads) as pool:
        futures = [pool.submit(_sum_part, t) for t in tasks]
        for f in concurrent.futures.as_completed(futures):
            results.append(f.result())
            if line:
                line.step()
    if line:
        line.end()
    return results


def _on_cluster(client, tasks, progress):
    from distributed import progress as show_progress

    run = uuid.uuid4().hex[:12]
    futures = [client.submit(_sum_part, t, pure=False, key=f"korvan-series-{run}-part-{k}")
               for k, t in enumerate(tasks)]
    try:
        if progress:
            show_progress(futures)
        return client.gather(futures)
    except Exception as e:
        raise Error(f"the series sum failed on the cluster: {type(e).__name__}: {e}") from e
    finally:
        for f in futures:
            f.cancel()


def _threads(client):
    if client is None:
        return os.cpu_count() or 1
    return max(1, sum(client.nthreads().values()))


def timesum_series(inputs, outputs, client=None, progress=False, *, parts=None, threads=None,
                   part_memory=DEFAULT_PART_MEMORY, sync=True):
    """Sums the series in the files ``inputs`` (in order) into ``outputs``, one for each input.

    Without ``client`` the parts run on ``threads`` threads of this process (all cores by
    default); with a dask.distributed ``client`` they run as tasks on its workers, which must
    see the files at the same absolute paths. ``parts`` level ranges (one per thread or
    worker thread by default; more when a part's running sums would exceed ``part_memory``
    bytes). ``sync=False`` leaves the outputs to the system's write-back.

    Raises korvan.RefusedError (with korvan's ``status``) or korvan.FormatError where korvan
    refuses the inputs joined, naming the file and the pair; nothing is written then.
    Returns a SeriesSummary (sets, levels, parts).
    """
    inputs = [os.path.abspath(os.fspath(p)) for p in inputs]
    outputs = [os.path.abspath(os.fspath(p)) for p in outputs]
    plan, err = _korvan.series_plan(inputs, outputs)  # the totals only: no record is kept
    if err:
        raise _exception(err)
    refusal = plan.refusal
    if plan.records == 0:
        raise _exception(refusal)

    workers = threads or _threads(client)
    ranges = _ranges(plan.levels, plan.values, parts or workers, part_memory)
    summary = SeriesSummary(plan.sets, plan.levels, len(ranges))
    lengths, total = plan.output_bytes, plan.records
    del plan
    files = _korvan.SeriesOutputs(outputs)
    unfinished, err = files.create(lengths)
    if err:
        raise _exception(err)
    try:
        tasks = [(inputs, outputs, unfinished, first, count, total, lengths) for first, count in ranges]
        if client is None:
            results = _on_threads(tasks, workers, progress)
        else:
            results = _on_cluster(client, tasks, progress)
        failures = sorted((r for r in results if r is not None), key=lambda r: r[0])
        if failures:
            raise _exception(failures[0][1])
        if refusal:
            raise _exception(refusal)
        err = files.commit(lengths, sync)
    except BaseException:
        files.abandon()
        raise
    if err:
        raise _exception(err)
    return summary


def _client(args):
    """The client the options ask for and what closes it, or (None, None) for threads."""
    if not (args.scheduler or args.scheduler_file or args.workers):
        return None, None
    from distributed import Client, LocalCluster

    if args.scheduler:
        client = Client(args.scheduler)
        return client, [client]
    if args.scheduler_file:
        client = Client(scheduler_file=args.scheduler_file)
        return client, [client]
    cluster = LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True, dashboard_address=None)
    client = Client(cluster)
    return client, [client, cluster]


def main(argv, prog="python3 -m korvan timesum-series"):
    """The command line: exit status 0 when every output is written, 2 for a usage error, 1
    with one line on standard error for a refusal or a failure."""
    p = argparse.ArgumentParser(prog=prog, description="The running time sum of a series held in several files: "
                                "each output, named as its input in DIR, holds the sums of its input's sets.")
    where = p.add_mutually_exclusive_group()
    where.add_argument("--scheduler", metavar="ADDRESS", help="a dask scheduler's address (tcp://HOST:8786)")
    where.add_argument("--scheduler-file", metavar="FILE", help="a dask scheduler's file (dask scheduler "
                       "--scheduler-file FILE)")
    where.add_argument("--workers", metavar="N", type=int, help="N local worker processes (default: threads here)")
    p.add_argument("--output-dir", metavar="DIR", required=True, help="the folder the outputs go to")
    p.add_argument("--progress", action="store_true", help="show the parts as they finish")
    p.add_argument("--no-sync", action="store_true", help="leave the outputs to the system's write-back")
    p.add_argument("inputs", metavar="IN", nargs="+", help="the series' files, in order")
    try:
        args = p.parse_args(argv)
    except SystemExit as e:
        return 0 if e.code == 0 else 2
    if args.workers is not None and args.workers < 1:
        p.print_usage(sys.stderr)
        print(f"{p.prog}: error: --workers needs 1 or more", file=sys.stderr)
        return 2
    if not os.path.isdir(args.output_dir):
        print(f"{p.prog}: {args.output_dir} is not a folder", file=sys.stderr)
        return 2
    names = [os.path.basename(i) for i in args.inputs]
    if len(set(names)) != len(names):
        print(f"{p.prog}: two inputs of one name would have one output in {args.output_dir}", file=sys.stderr)
        return 2
    outputs = [os.path.join(args.output_dir, n) for n in names]
    client = closers = None
    try:
        client, closers = _client(args)
        timesum_series(args.inputs, outputs, client=client, progress=args.progress, sync=not args.no_sync)
    except (Error, OSError) as e:
        print(shown(f"korvan timesum-series: {e}".replace("\n", " ")), file=sys.stderr)
        return 1
    finally:
        for c in closers or []:
            c.close()
    return 0
