#!/usr/bin/env bash
# make bench: installs what the benchmarks need when it is missing, builds korvan with the
# benchmarks, runs the micro-benchmarks and the whole-process comparison, and prints the
# tables (also kept in BUILD_DIR/bench-results.md).
#
#   bench/run.sh [BUILD_DIR]     (default build-bench)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build-bench}
JOBS=${JOBS:-$(nproc)}

need=()
command -v cmake >/dev/null || need+=(cmake)
command -v g++ >/dev/null || need+=(g++)
command -v make >/dev/null || need+=(make)
[ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
[ -f /usr/include/gmock/gmock.h ] || need+=(libgmock-dev)
[ -f /usr/include/benchmark/benchmark.h ] || need+=(libbenchmark-dev)
command -v hyperfine >/dev/null || need+=(hyperfine)
command -v cdo >/dev/null || need+=(cdo)
[ -x /usr/bin/time ] || need+=(time)
[ -f /usr/include/pybind11/pybind11.h ] || need+=(pybind11-dev python3-dev)
[ -f /usr/lib/python3/dist-packages/distributed/__init__.py ] || need+=(python3-xarray python3-dask python3-distributed)
if [ ${#need[@]} -gt 0 ]; then
  SUDO=
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  echo "bench: installing ${need[*]}"
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y "${need[@]}"
fi

cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DKORVAN_BENCH=ON >/dev/null
cmake --build "$BUILD" -j "$JOBS" --target korvan sergen korvan_micro korvan_recfile_bench _korvan

echo
echo "== Micro-benchmarks: one record of 18528 values"
"$BUILD/bench/korvan_micro" --benchmark_min_time=0.3
echo
echo "== The record-file API: index of 4000 pairs (593 MB at density 1), every pair read"
"$BUILD/bench/korvan_recfile_bench" --benchmark_min_time=0.3
echo
echo "== Whole runs"
bash bench/whole.sh "$BUILD" "$BUILD/bench-results.md"
echo
echo "== The Python package and its xarray engine"
/usr/bin/python3 bench/python_engine.py "$BUILD" "$BUILD/bench-results.md"
echo
echo "== The series time sum: 16 files, pinned workers and unpinned, against korvan on the joined files"
/usr/bin/python3 bench/series.py "$BUILD" "$BUILD/bench-results.md"
