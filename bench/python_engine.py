"""Benchmark of the Python package and its xarray engine (part of make bench).

    /usr/bin/python3 bench/python_engine.py BUILD_DIR [RESULTS_FILE]

Against the benchmark's full-size series (40 sets x 100 levels x 193 x 96, 4000 pairs,
593 MB at density 1), made with BUILD_DIR/sergen in KORVAN_BENCH_TMP (default /var/tmp):
  1. korvan.open and xr.open_dataset of the density-1 series (labels only; target <= 50 ms);
  2. ds.load() at density 1 against numpy.fromfile of the same bytes plus a byte swap
     (target <= 1.5 x);
  3. ds.load() at densities 2 to 4 in values per second, on one thread and on 4 Dask threads
     (target >= 1000 M values/s on one; faster on 4);
  4. open_mfdataset + cumsum + to_records of 8 such files on a 4-worker LocalCluster, against
     8 korvan runs 4 at a time, with the peak resident memory of each worker;
  5. korvan.timesum in this process against the korvan program at densities 1, 2 and 4, with
     and without the sync before the move (sync=False and KORVAN_SYNC=0), the two run
     alternately round by round (target: <= 1.1 x the program).
Times are medians of KORVAN_BENCH_ROUNDS (default 5) rounds after a warm-up, files in the page
cache; KORVAN_BENCH_PYTHON_PARTS (default "1 2 3 4 5") chooses the parts run.
"""

import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np


def median_time(fn, rounds):
    fn()
    times = []
    for _ in range(rounds):
        t0 = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t0)
    return statistics.median(times)


def paired_medians(a, b, rounds):
    """The medians of a and b, timed alternately after a warm-up of each."""
    a(), b()
    ta, tb = [], []
    for _ in range(rounds):
        for fn, times in ((a, ta), (b, tb)):
            t0 = time.perf_counter()
            fn()
            times.append(time.perf_counter() - t0)
    return statistics.median(ta), statistics.median(tb)


def peak_rss_mib():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build-bench")
    results = sys.argv[2] if len(sys.argv) > 2 else None
    site = os.path.join(build, "python", "site")
    sys.path.insert(0, site)
    # The cluster's worker processes find the package the same way.
    os.environ["PYTHONPATH"] = os.pathsep.join(filter(None, [site, os.environ.get("PYTHONPATH")]))
    import dask
    import xarray as xr
    from distributed import Client, LocalCluster

    import korvan

    rounds = int(os.environ.get("KORVAN_BENCH_ROUNDS", "5"))
    parts = os.environ.get("KORVAN_BENCH_PYTHON_PARTS", "1 2 3 4 5").split()
    tmp = tempfile.mkdtemp(prefix="korvan-pybench.", dir=os.environ.get("KORVAN_BENCH_TMP", "/var/tmp"))
    lines = []

    def out(line=""):
        print(line, flush=True)
        lines.append(line)

    def series(name, density, **extra):
        path = os.path.join(tmp, name)
        args = [os.path.join(build, "sergen"), path, "--sets", "40", "--levels", "100", "--dims", "193", "96",
                "--density", str(density)]
        for k, v in extra.items():
            args += ["--" + k.replace("_", "-"), str(v)]
        subprocess.run(args, check=True)
        return path

    try:
        out(f"## Python package and xarray engine ({time.strftime('%Y-%m-%d %H:%M')}, {os.cpu_count()} cores, "
            f"load average {os.getloadavg()[0]:.1f}: the machine is shared with other developers' builds)")
        out()
        d1 = series("d1.rec", 1)
        size_mb = os.path.getsize(d1) / 1e6
        nvalues = 4000 * 193 * 96

        def load(path, **kw):
            return lambda: xr.open_dataset(path, engine="korvan", cache=False, **kw).load()

        if "1" in parts:
            # 1. Opening: labels only.

            t_open = median_time(lambda: korvan.open(d1), rounds)
            def xr_open():
                xr.open_dataset(d1, engine="korvan", cache=False).close()  # each open reads the labels anew

            t_xr = median_time(xr_open, rounds)
            out(f"| open the density-1 series ({size_mb:.0f} MB, 4000 pairs) | median | target |")
            out("| --- | ---: | ---: |")
            out(f"| korvan.open (index of the pairs) | {t_open * 1e3:.1f} ms | <= 50 ms |")
            out(f"| xr.open_dataset(engine=\"korvan\") | {t_xr * 1e3:.1f} ms | <= 50 ms |")
            out()

        if "2" in parts:
            # 2. ds.load() at density 1 against numpy's read of the same bytes and a byte swap.
            def numpy_read():
                a = np.fromfile(d1, dtype=">f8")
                return a.astype("<f8")

            t_np = median_time(numpy_read, rounds)
            t_load = median_time(load(d1), rounds)
            out("| density 1, whole series into memory | median | values/s | ratio | target |")
            out("| --- | ---: | ---: | ---: | ---: |")
            out(f"| numpy.fromfile + byte swap | {t_np:.3f} s | {nvalues / t_np / 1e6:.0f} M | 1.00 | |")
            out(f"| ds.load() | {t_load:.3f} s | {nvalues / t_load / 1e6:.0f} M | {t_load / t_np:.2f} | <= 1.5 |")
            out()

        if "3" in parts:
            # 3. Densities 2 to 4: ds.load() on one thread (no Dask), and the decoding alone on
            # Dask's threads, 1 against 4: the sum of each chunk, so that no copy into one result
            # array hides the decoding (one chunk a set of 100 records, and one a record).
            out("| density | ds.load(), 1 thread | M values/s | chunk a set: Dask 1 thread / 4 threads | M values/s | "
                "speed-up | chunk a record: Dask 1 / 4 threads | speed-up |")
            out("| ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: |")

            def dask_sum(path, chunks, threads):
                def go():
                    with dask.config.set(scheduler="threads", num_workers=threads):
                        xr.open_dataset(path, engine="korvan", cache=False, chunks=chunks).TEMP.sum().compute()
                return go

            for density in (2, 3, 4):
                path = series(f"d{density}.rec", density)
                t1 = median_time(load(path), rounds)
                per_record = {"time": 1, "level": 1}
                s1, s4 = (median_time(dask_sum(path, {}, n), rounds) for n in (1, 4))
                r1, r4 = (median_time(dask_sum(path, per_record, n), rounds) for n in (1, 4))
                out(f"| {density} | {t1:.3f} s | {nvalues / t1 / 1e6:.0f} | {s1:.3f} s / {s4:.3f} s | "
                    f"{nvalues / s1 / 1e6:.0f} / {nvalues / s4 / 1e6:.0f} | {s1 / s4:.2f} | {r1:.2f} s / {r4:.2f} s | "
                    f"{r1 / r4:.2f} |")
                os.remove(path)
            out()

        if "4" in parts:
            # 4. Eight files: the cluster against 8 korvan runs, 4 at a time.
            files = [d1]
            for k in range(1, 8):
                files.append(os.path.join(tmp, f"part{k}.rec"))
                shutil.copyfile(d1, files[-1])
            outdir = os.path.join(tmp, "out")
            os.makedirs(outdir)
            korvan_bin = os.path.join(build, "korvan")

            def korvan_runs():
                procs = []
                for k, f in enumerate(files):
                    if len(procs) == 4:
                        procs.pop(0).wait()
                    procs.append(subprocess.Popen([korvan_bin, f, os.path.join(outdir, f"k{k}.rec"),
                                                   os.path.join(outdir, f"k{k}.lst")], stdout=subprocess.DEVNULL))
                for p in procs:
                    p.wait()

            t_korvan = median_time(korvan_runs, rounds)
            # The cluster runs last minutes: each chunking is timed once, the files already in the
            # page cache. One chunk a set (100 records), then one a record (chunks={}).
            timings = []
            for label, chunks in (("a chunk a set, chunks={}", {}), ("a chunk a record", {"time": 1, "level": 1})):
                with LocalCluster(n_workers=4, threads_per_worker=1, processes=True, dashboard_address=None) as cluster, \
                        Client(cluster) as client:
                    t0 = time.perf_counter()
                    ds = xr.open_mfdataset(files, engine="korvan", chunks=chunks, parallel=True, combine="nested",
                                           concat_dim="time")
                    korvan.to_records(ds.TEMP.cumsum("time"), os.path.join(outdir, "sum.rec"), density=1)
                    timings.append((label, time.perf_counter() - t0, client.run(peak_rss_mib)))
            out(f"| 8 files of {size_mb:.0f} MB (density 1) | time | ratio | peak resident memory per worker |")
            out("| --- | ---: | ---: | ---: |")
            out(f"| 8 korvan runs, 4 at a time (8 outputs; median) | {t_korvan:.2f} s | 1.00 | |")
            for label, t, peaks in timings:
                out(f"| open_mfdataset + cumsum + to_records, 4-worker LocalCluster, {label} (one output of 320 sets) | "
                    f"{t:.2f} s | {t / t_korvan:.2f} | {', '.join(f'{v:.0f}' for v in peaks.values())} MiB |")
            out(f"| peak resident memory of this client process (every step above included) | {peak_rss_mib():.0f} MiB | | |")
            out()

        if "5" in parts:
            # 5. The time sum in this process against the program, the same settings for both:
            # one round of each in turn, so that the machine's load falls on both alike.
            korvan_bin = os.path.join(build, "korvan")
            out("| density | sync before the move | korvan (program) | korvan.timesum | ratio | target |")
            out("| ---: | --- | ---: | ---: | ---: | ---: |")
            for density in (1, 2, 4):
                path = d1 if density == 1 else series(f"t{density}.rec", density)
                for sync in (True, False):
                    env = dict(os.environ, KORVAN_SYNC="1" if sync else "0")
                    args = [korvan_bin, path, os.path.join(tmp, "cli.rec"), os.path.join(tmp, "cli.lst")]

                    def program():
                        subprocess.run(args, env=env, check=True, stdout=subprocess.DEVNULL)

                    def in_process():
                        korvan.timesum(path, os.path.join(tmp, "py.rec"), sync=sync)

                    cli, py = paired_medians(program, in_process, rounds)
                    out(f"| {density} | {'yes' if sync else 'no (KORVAN_SYNC=0, sync=False)'} | {cli:.3f} s | "
                        f"{py:.3f} s | {py / cli:.2f} | <= 1.1 |")
                if density != 1:
                    os.remove(path)
            out()
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    if results:
        with open(results, "a") as f:
            f.write("\n".join(lines) + "\n")


if __name__ == "__main__":  # the LocalCluster's workers import this file again
    main()
