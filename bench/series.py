"""Benchmark of the series time sum (part of make bench).

    /usr/bin/python3 bench/series.py BUILD_DIR [RESULTS_FILE]

The series: 16 files of 10 sets x 100 levels x 193 x 96 (sergen), at densities 1 and 4, made in
KORVAN_BENCH_TMP (default /var/tmp); outputs are not synced on either side (KORVAN_SYNC=0,
sync=False), and each side's previous outputs are removed before it is timed. In interleaved rounds (KORVAN_BENCH_ROUNDS, default 5), each run paired with
korvan's in the same round:
  - korvan KORVAN_THREADS=1 pinned to one core on the concatenation, against the series sum on
    a `dask scheduler` with 4 and with 8 `dask worker` processes of one thread, each pinned to
    a core of its own (taskset);
  - korvan's default run on the concatenation against the series sum unpinned on the whole
    machine: a LocalCluster of one single-threaded worker per core, and threads in this process;
  - once per density, the xarray path (open_mfdataset with the engine's chunks, cumsum,
    to_records) on the 8 pinned workers;
  - the client's peak memory for 64 files against 16 (a fresh client process each), and each
    worker's peak memory.
Each run's bytes are checked against korvan's once. The machine may be shared: the load
average is printed with every round.
"""

import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

FILES = 16
SETS = 10
LEVELS = 100
DIMS = ("193", "96")


def sergen_series(build, folder, density, files=FILES):
    os.makedirs(folder, exist_ok=True)
    paths = []
    for k in range(files):
        path = os.path.join(folder, f"part{k:03d}.rec")
        subprocess.run([os.path.join(build, "sergen"), path, "--sets", str(SETS), "--levels", str(LEVELS), "--dims",
                        *DIMS, "--density", str(density), "--start-step", str(6 + 6 * SETS * k)], check=True)
        paths.append(path)
    return paths


def remove(paths):
    """The previous run's outputs, removed before a timed run on either side: the removal of an
    unsynced output whose pages are still being written back waits for them, and would time
    the previous run's write-back instead of this run's sum."""
    for p in paths:
        if os.path.exists(p):
            os.remove(p)


def run_korvan(build, joined, out, threads=None, core=None):
    remove([out])
    env = dict(os.environ, KORVAN_SYNC="0")
    env.pop("KORVAN_THREADS", None)
    if threads:
        env["KORVAN_THREADS"] = str(threads)
    cmd = [os.path.join(build, "korvan"), joined, out, out + ".listing"]
    if core is not None:
        cmd = ["taskset", "-c", str(core)] + cmd
    t0 = time.perf_counter()
    subprocess.run(cmd, check=True, env=env, stdout=subprocess.DEVNULL)
    return time.perf_counter() - t0


class PinnedCluster:
    """`dask scheduler` and one `dask worker` of one thread on each of `cores`, each pinned."""

    def __init__(self, folder, cores):
        self.file = os.path.join(folder, f"scheduler-{len(cores)}.json")
        self.procs = [subprocess.Popen(["dask", "scheduler", "--scheduler-file", self.file, "--port", "0",
                                        "--no-dashboard"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)]
        for c in cores:
            self.procs.append(subprocess.Popen(
                ["taskset", "-c", str(c), "dask", "worker", "--scheduler-file", self.file, "--nthreads", "1",
                 "--nworkers", "1", "--memory-limit", "0", "--no-dashboard", "--local-directory", folder],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        from distributed import Client

        for _ in range(600):
            if os.path.exists(self.file):
                break
            time.sleep(0.1)
        self.client = Client(scheduler_file=self.file)
        self.client.wait_for_workers(len(cores), timeout=120)

    def close(self):
        self.client.close()
        for p in reversed(self.procs):
            p.terminate()
        for p in self.procs:
            try:
                p.wait(30)
            except subprocess.TimeoutExpired:
                p.kill()


def vm_hwm_mib():
    """This process's peak resident memory (VmHWM: unlike ru_maxrss, not inherited across exec
    from the process that started it)."""
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
    return float("nan")


def worker_peaks_mib(client):
    return sorted(round(v) for v in client.run(vm_hwm_mib).values())


def client_memory(argv):
    """--client-memory SCHEDULER_FILE OUT_DIR IN...: one sum from a fresh client; prints the
    peak resident memory in MiB."""
    from distributed import Client

    import korvan

    scheduler_file, folder, inputs = argv[0], argv[1], argv[2:]
    os.makedirs(folder, exist_ok=True)
    outputs = [os.path.join(folder, f"out{k:03d}.rec") for k in range(len(inputs))]
    with Client(scheduler_file=scheduler_file) as c:
        korvan.timesum_series(inputs, outputs, client=c, sync=False)
    print(vm_hwm_mib())


def median(xs):
    return statistics.median(xs) if xs else float("nan")


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--client-memory":
        return client_memory(sys.argv[2:])
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build-bench")
    results = sys.argv[2] if len(sys.argv) > 2 else None
    site = os.path.join(build, "python", "site")
    sys.path.insert(0, site)
    os.environ["PYTHONPATH"] = os.pathsep.join(filter(None, [site, os.environ.get("PYTHONPATH")]))
    from distributed import Client, LocalCluster

    import korvan

    rounds = int(os.environ.get("KORVAN_BENCH_ROUNDS", "5"))
    tmp = tempfile.mkdtemp(prefix="korvan-seriesbench.", dir=os.environ.get("KORVAN_BENCH_TMP", "/var/tmp"))
    lines = []

    def out(line=""):
        print(line, flush=True)
        lines.append(line)

    clusters = []
    try:
        cores = os.cpu_count()
        out(f"## Series time sum ({time.strftime('%Y-%m-%d %H:%M')}, {cores} cores, load average "
            f"{os.getloadavg()[0]:.1f}: the machine is shared with other developers' builds)")
        out()
        series = {}
        for d in (1, 4):
            paths = sergen_series(build, os.path.join(tmp, f"d{d}"), d)
            joined = os.path.join(tmp, f"joined{d}.rec")
            with open(joined, "wb") as j:
                for p in paths:
                    with open(p, "rb") as f:
                        shutil.copyfileobj(f, j, 1 << 24)
            series[d] = (paths, joined)
            out(f"- density {d}: {FILES} files, {os.path.getsize(joined) / 1e9:.2f} GB joined")

        pinned = {n: PinnedCluster(tmp, list(range(1, n + 1))) for n in (4, 8)}
        clusters += pinned.values()
        local = LocalCluster(n_workers=cores, threads_per_worker=1, processes=True, dashboard_address=None)
        local_client = Client(local)
        clusters.append(local_client)
        clusters.append(local)

        def series_run(d, client, tag, threads=None):
            paths = series[d][0]
            folder = os.path.join(tmp, f"out-{tag}-d{d}")
            os.makedirs(folder, exist_ok=True)
            outs = [os.path.join(folder, os.path.basename(p)) for p in paths]
            remove(outs)
            t0 = time.perf_counter()
            korvan.timesum_series(paths, outs, client=client, sync=False, threads=threads)
            return time.perf_counter() - t0, outs

        def same_bytes(outs, reference):
            with open(reference, "rb") as r:
                for o in outs:
                    with open(o, "rb") as f:
                        while block := f.read(1 << 24):
                            if r.read(len(block)) != block:
                                return False
                return r.read(1) == b""

        configs = [("4 pinned", lambda d: series_run(d, pinned[4].client, "p4")),
                   ("8 pinned", lambda d: series_run(d, pinned[8].client, "p8")),
                   (f"LocalCluster {cores}", lambda d: series_run(d, local_client, "local")),
                   ("threads", lambda d: series_run(d, None, "threads"))]
        times = {(d, name): [] for d in (1, 4) for name in ["korvan 1 pinned", "korvan default"] +
                 [c[0] for c in configs]}
        ratios = {(d, name): [] for d in (1, 4) for name, _ in configs}
        loads = []
        for r in range(rounds + 1):  # round 0 warms the page cache and checks the bytes
            loads.append(os.getloadavg()[0])
            for d in (1, 4):
                paths, joined = series[d]
                k1 = run_korvan(build, joined, os.path.join(tmp, f"k1-d{d}.rec"), threads=1, core=1)
                kd = run_korvan(build, joined, os.path.join(tmp, f"kd-d{d}.rec"))
                for name, fn in configs:
                    t, outs = fn(d)
                    if r == 0:
                        assert same_bytes(outs, os.path.join(tmp, f"k1-d{d}.rec")), (name, d)
                        continue
                    base = k1 if "pinned" in name else kd
                    times[(d, name)].append(t)
                    ratios[(d, name)].append(base / t)
                if r > 0:
                    times[(d, "korvan 1 pinned")].append(k1)
                    times[(d, "korvan default")].append(kd)
            if r > 0:
                out(f"- round {r}: load {loads[-1]:.1f}; " + "; ".join(
                    f"d{d} {name} {ratios[(d, name)][-1]:.2f}x" for d in (1, 4) for name, _ in configs))
        out()
        out("Every run's outputs joined equal korvan's output for the joined files, byte for byte (checked in "
            "round 0).")
        out()
        out("| density | run | median s | median speed-up over korvan (paired) | target |")
        out("|---|---|---|---|---|")
        targets = {(4, "4 pinned"): 2.5, (4, "8 pinned"): 4.0, (1, "4 pinned"): 2.0, (1, "8 pinned"): 3.0}
        for d in (1, 4):
            out(f"| {d} | korvan KORVAN_THREADS=1 pinned | {median(times[(d, 'korvan 1 pinned')]):.3f} | | |")
            out(f"| {d} | korvan default | {median(times[(d, 'korvan default')]):.3f} | | |")
            for name, _ in configs:
                target = targets.get((d, name), 1.0)
                got = median(ratios[(d, name)])
                vs = "korvan pinned" if "pinned" in name else "korvan default"
                out(f"| {d} | series, {name} (vs {vs}) | {median(times[(d, name)]):.3f} | {got:.2f}x | "
                    f">= {target}x {'met' if got >= target else 'MISSED'} |")
        out()
        # Where a run's time goes: the plan, making the outputs, the tasks (the longest task's own
        # time beside the wall time of all), the commit; each phase timed as timesum_series runs it.
        from distributed import get_task_stream

        from korvan import _korvan
        from korvan import series as series_module

        out()
        out("Where a run's time goes (one run each after the rounds):")
        out()
        out("| density | run | plan s | outputs made s | tasks wall s | longest task s | commit s |")
        out("|---|---|---|---|---|---|---|")
        for d in (1, 4):
            paths = series[d][0]
            for name, client in [("4 pinned", pinned[4].client), ("8 pinned", pinned[8].client)]:
                outs = [os.path.join(tmp, f"out-p{name[0]}-d{d}", os.path.basename(p)) for p in paths]
                remove(outs)
                t0 = time.perf_counter()
                plan, _ = _korvan.series_plan(paths, outs)
                t1 = time.perf_counter()
                files = _korvan.SeriesOutputs(outs)
                unfinished, _ = files.create(plan.output_bytes)
                t2 = time.perf_counter()
                n = int(name[0])
                tasks = [(paths, outs, unfinished, k * LEVELS // n, (k + 1) * LEVELS // n - k * LEVELS // n,
                          plan.records, plan.output_bytes) for k in range(n)]
                with get_task_stream(client) as ts:
                    futures = [client.submit(series_module._sum_part, t, pure=False) for t in tasks]
                    assert all(r is None for r in client.gather(futures))
                t3 = time.perf_counter()
                files.commit(plan.output_bytes, False)
                t4 = time.perf_counter()
                longest = max(sum(x["stop"] - x["start"] for x in t["startstops"] if x["action"] == "compute")
                              for t in ts.data)
                out(f"| {d} | {name} | {t1 - t0:.3f} | {t2 - t1:.3f} | {t3 - t2:.3f} | {longest:.3f} | {t4 - t3:.3f} |")
        out()
        for n, c in pinned.items():
            out(f"- peak resident memory of each of the {n} pinned workers (MiB): {worker_peaks_mib(c.client)}")
        out(f"- peak resident memory of the LocalCluster's workers (MiB): {worker_peaks_mib(local_client)}")

        # The client's peak memory for 16 and 64 files (the 16 density-4 files four times over).
        peaks = {}
        for n in (16, 64):
            inputs = (series[4][0] * (n // FILES))[:n]
            r = subprocess.run([sys.executable, __file__, "--client-memory", pinned[8].file,
                                os.path.join(tmp, f"mem{n}"), *inputs], check=True, capture_output=True, text=True)
            peaks[n] = float(r.stdout.split()[-1])
            shutil.rmtree(os.path.join(tmp, f"mem{n}"))
        out(f"- the client's peak resident memory: {peaks[16]:.0f} MiB for 16 files, {peaks[64]:.0f} MiB for 64 "
            f"({peaks[64] / peaks[16]:.2f}x; target <= 1.2x)")

        # The xarray path on the 8 pinned workers, once per density.
        if os.environ.get("KORVAN_BENCH_SERIES_XARRAY", "1") == "1":
            import xarray as xr

            for d in (1, 4):
                paths, joined = series[d]
                t0 = time.perf_counter()
                ds = xr.open_mfdataset(paths, engine="korvan", chunks={}, parallel=True, combine="nested",
                                       concat_dim="time")
                korvan.to_records(ds.TEMP.cumsum("time"), os.path.join(tmp, f"xr-d{d}.rec"), density=d)
                t = time.perf_counter() - t0
                k = run_korvan(build, joined, os.path.join(tmp, f"kd-d{d}.rec"))
                out(f"- the xarray path at density {d} on the 8 pinned workers: {t:.2f} s, {t / k:.1f}x korvan's "
                    f"default run ({k:.2f} s); chunks {ds.TEMP.data.chunksize}")
                os.remove(os.path.join(tmp, f"xr-d{d}.rec"))
        out()
    finally:
        for c in clusters:
            try:
                c.close()
            except Exception:  # noqa: BLE001 (closing what is left after a failure)
                pass
        shutil.rmtree(tmp, ignore_errors=True)
    if results:
        with open(results, "a") as f:
            f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
