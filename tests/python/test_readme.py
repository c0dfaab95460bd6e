"""The README's Python section runs as written: its fenced sh and python examples, taken from
the README itself, in a folder holding what `make demo` makes, with a dask scheduler and
workers (started in another folder) behind the scheduler file the examples name."""

import os
import re
import shutil
import signal
import subprocess
import sys
import time

import pytest

from conftest import TOOLS, read, run, tool

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def examples():
    """The fenced blocks of the Python section, in order: (language, text)."""
    text = open(os.path.join(SOURCE, "README.md")).read()
    section = text[text.index("\n## Python\n"):]
    end = re.search(r"\n## ", section[1:])
    section = section[:end.start() + 1] if end else section
    return re.findall(r"^```(sh|python)\n(.*?)^```$", section, re.M | re.S)


def start(args, cwd, env, log):
    return subprocess.Popen(args, cwd=cwd, env=env, stdout=log, stderr=subprocess.STDOUT, start_new_session=True)


def stop(process):
    if process.poll() is None:
        os.killpg(process.pid, signal.SIGTERM)
        try:
            process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()


@pytest.fixture
def cluster_by_file(tmp):
    """A scheduler writing ~/sched.json (HOME is tmp/home) and two workers in another folder."""
    home, elsewhere = tmp / "home", tmp / "elsewhere"
    home.mkdir()
    elsewhere.mkdir()
    env = dict(os.environ, HOME=str(home), PYTHONPATH=os.path.abspath(os.environ["PYTHONPATH"]))
    log = open(tmp / "dask.log", "w")
    sched = home / "sched.json"
    processes = [start(["dask", "scheduler", "--scheduler-file", sched, "--port", "0", "--no-dashboard"],
                       elsewhere, env, log)]
    try:
        deadline = time.monotonic() + 60
        while not sched.exists():
            assert time.monotonic() < deadline and processes[0].poll() is None, read(tmp / "dask.log")
            time.sleep(0.1)
        processes.append(start(["dask", "worker", "--scheduler-file", sched, "--nworkers", "2", "--nthreads", "1",
                                "--no-dashboard"], elsewhere, env, log))
        yield env
    finally:
        for p in reversed(processes):
            stop(p)
        log.close()


def test_readme_examples_run_as_written(tmp, cluster_by_file):
    blocks = examples()
    assert [lang for lang, _ in blocks].count("python") >= 3
    shutil.copytree(os.path.join(SOURCE, "examples"), tmp / "examples")
    run("sh", tmp / "examples" / "demo.sh", TOOLS, check=False)  # korvan's demo run exits as korvan does
    assert (tmp / "examples" / "out.dat").exists()
    env = dict(cluster_by_file, PATH=TOOLS + os.pathsep + os.environ["PATH"])
    for k, (lang, code) in enumerate(blocks):
        script = tmp / f"example{k}.{'py' if lang == 'python' else 'sh'}"
        script.write_text(code)
        if (tmp / "run" / "sum.dat").exists():
            os.remove(tmp / "run" / "sum.dat")
        args = [sys.executable, script] if lang == "python" else ["sh", "-e", script]
        r = subprocess.run(args, cwd=tmp, env=env, capture_output=True, text=True, timeout=240)
        assert r.returncode == 0, f"README example {k}:\n{code}\n{r.stdout}{r.stderr}"
        if "run/sum.dat" in code:
            parts = sorted(p for p in os.listdir(tmp / "run") if p.startswith("part"))
            joined = b"".join(read(tmp / "run" / p) for p in parts)
            (tmp / "joined.dat").write_bytes(joined)
            run(tool("korvan"), tmp / "joined.dat", tmp / "korvan.dat", tmp / "listing")
            assert read(tmp / "run" / "sum.dat") == read(tmp / "korvan.dat"), f"README example {k}"
    ex = tmp / "examples"
    assert read(tmp / "copy.dat") == read(ex / "in.dat") and read(tmp / "sum2.dat") == read(ex / "out.dat")
