#!/bin/sh
# Installs what a part of korvan needs and this machine lacks: ./prerequisites.sh PART...
# with PART one of demo (korvan and the example run), build (everything make build builds:
# the tools on netCDF-C and libpng, the Python module, the test programs), python (the
# Python package that make install puts beside /usr/bin/python3), test (the build and the
# peers the test suite runs: cdo, NCO, ncdump, xarray, Dask, pytest, man), fuzz (clang and
# libFuzzer) and tidy (clang-tidy and clang-format). As root on Debian the missing packages
# are installed with apt-get; otherwise the exact command is printed and the script ends
# with status 1, so that nothing is built or tested half-equipped.
set -eu

# clang's runtime folder of the clang++ on PATH holds libFuzzer: lib/linux/ with the
# processor in the name, or lib/TRIPLE/ in the newer layout.
fuzzer_runtime() {
  dir=$(clang++ -print-resource-dir 2>/dev/null) || return 1
  for f in "$dir"/lib/*/libclang_rt.fuzzer*.a; do
    [ -e "$f" ] && return 0
  done
  return 1
}

# Each entry: Debian package, and what shows it is there: a file (a pattern matches any
# version's), a command, or @FUNCTION, a check above.
demo="cmake:cmake g++:g++ make:make"
python="python3-dev:/usr/bin/python3-config pybind11-dev:/usr/include/pybind11/pybind11.h
  python3-numpy:/usr/lib/python3/dist-packages/numpy/__init__.py
  python3-xarray:/usr/lib/python3/dist-packages/xarray/__init__.py"
# The replay of the fuzz inputs in the test programs builds its netCDF files with the fuzzer's
# data provider, a header of clang's runtime (g++ compiles it; clang itself is not needed).
build="$demo python3-dev:/usr/bin/python3-config pybind11-dev:/usr/include/pybind11/pybind11.h
  python3-numpy:/usr/lib/python3/dist-packages/numpy/__init__.py
  libgtest-dev:/usr/include/gtest/gtest.h libgmock-dev:/usr/include/gmock/gmock.h
  libnetcdf-dev:/usr/include/netcdf.h libpng-dev:/usr/include/png.h
  libclang-rt-dev:/usr/lib/llvm-*/lib/clang/*/include/fuzzer/FuzzedDataProvider.h"
test="$build $python netcdf-bin:ncdump cdo:cdo nco:ncatted man-db:man
  python3-netcdf4:/usr/lib/python3/dist-packages/netCDF4/__init__.py
  python3-cftime:/usr/lib/python3/dist-packages/cftime/__init__.py
  python3-pytest:/usr/lib/python3/dist-packages/pytest/__init__.py
  python3-dask:/usr/lib/python3/dist-packages/dask/__init__.py
  python3-distributed:/usr/lib/python3/dist-packages/distributed/__init__.py"
fuzz="$demo clang:clang++ libclang-rt-dev:@fuzzer_runtime"
tidy="$demo clang:clang++ clang-tidy:run-clang-tidy clang-format:clang-format"

[ $# -gt 0 ] || { echo "usage: $0 demo|build|python|test|fuzz|tidy..." >&2; exit 2; }
entries=
for part in "$@"; do
  case $part in
    demo) entries="$entries $demo" ;;
    build) entries="$entries $build" ;;
    python) entries="$entries $python" ;;
    test) entries="$entries $test" ;;
    fuzz) entries="$entries $fuzz" ;;
    tidy) entries="$entries $tidy" ;;
    *) echo "$0: unknown part $part (demo, build, python, test, fuzz or tidy)" >&2; exit 2 ;;
  esac
done

# present PROBE: whether the thing the probe names is there.
present() {
  case $1 in
    @*) "${1#@}" ;;
    /*)
      # The pattern is expanded here; an unmatched one stays as it is and is not a file.
      for f in $1; do
        [ -e "$f" ] && return 0
      done
      return 1
      ;;
    *) command -v "$1" >/dev/null 2>&1 ;;
  esac
}

missing=
set -f  # the entries' patterns are expanded by present only
for e in $entries; do
  pkg=${e%%:*} probe=${e#*:}
  case " $missing " in *" $pkg "*) continue ;; esac
  set +f
  if present "$probe"; then
    set -f
    continue
  fi
  set -f
  # Installed, with the file elsewhere (a layout the probe does not know): nothing to install.
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' && continue
  missing="$missing $pkg"
done
set +f
[ -n "$missing" ] || exit 0

echo "korvan ($*) needs these Debian packages, which are missing:$missing"
if [ "$(id -u)" != 0 ] || ! command -v apt-get >/dev/null 2>&1; then
  echo "Install them, then run the same command again:"
  echo "  sudo apt-get update && sudo apt-get install -y$missing"
  exit 1
fi
# The package lists are fetched once, and only when something is to be installed.
apt-get update
# shellcheck disable=SC2086
DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $missing
