#!/bin/sh
# Installs what a part of korvan needs and this machine lacks: ./prerequisites.sh PART...
# with PART one of demo (korvan and the example run), python (the Python package that make
# install puts beside /usr/bin/python3), test (the whole test suite and the peers it runs:
# cdo, NCO, xarray, Dask, man, and the header the replay of the fuzz inputs needs), fuzz
# (clang and libFuzzer) and tidy (clang-tidy and clang-format). As root on Debian the
# missing packages are installed with apt-get; otherwise the exact command is printed and
# the script ends with status 1, so that nothing is built or tested half-equipped.
set -eu

# Each entry: Debian package, and a command or file whose presence shows it is there.
demo="cmake:cmake g++:g++ make:make"
python="python3-dev:/usr/bin/python3-config pybind11-dev:/usr/include/pybind11/pybind11.h
  python3-numpy:/usr/lib/python3/dist-packages/numpy/__init__.py
  python3-xarray:/usr/lib/python3/dist-packages/xarray/__init__.py"
test="$demo $python libgtest-dev:/usr/include/gtest/gtest.h libgmock-dev:/usr/include/gmock/gmock.h
  libnetcdf-dev:/usr/include/netcdf.h netcdf-bin:ncdump libpng-dev:/usr/include/png.h cdo:cdo
  python3-netcdf4:/usr/lib/python3/dist-packages/netCDF4/__init__.py
  python3-cftime:/usr/lib/python3/dist-packages/cftime/__init__.py nco:ncatted man-db:man
  python3-pytest:/usr/lib/python3/dist-packages/pytest/__init__.py
  python3-dask:/usr/lib/python3/dist-packages/dask/__init__.py
  python3-distributed:/usr/lib/python3/dist-packages/distributed/__init__.py
  libclang-rt-14-dev:/usr/lib/llvm-14/lib/clang/14.0.6/include/fuzzer/FuzzedDataProvider.h"
fuzz="$demo clang:clang++ libclang-rt-14-dev:/usr/lib/llvm-14/lib/clang/14.0.6/lib/linux/libclang_rt.fuzzer-x86_64.a"
tidy="$demo clang:clang++ clang-tidy:run-clang-tidy clang-format:clang-format"

[ $# -gt 0 ] || { echo "usage: $0 demo|python|test|fuzz|tidy..." >&2; exit 2; }
entries=
for part in "$@"; do
  case $part in
    demo) entries="$entries $demo" ;;
    python) entries="$entries $python" ;;
    test) entries="$entries $test" ;;
    fuzz) entries="$entries $fuzz" ;;
    tidy) entries="$entries $tidy" ;;
    *) echo "$0: unknown part $part (demo, python, test, fuzz or tidy)" >&2; exit 2 ;;
  esac
done

missing=
for e in $entries; do
  pkg=${e%%:*} probe=${e#*:}
  case " $missing " in *" $pkg "*) continue ;; esac
  case $probe in
    /*) [ -e "$probe" ] && continue ;;
    *) command -v "$probe" >/dev/null 2>&1 && continue ;;
  esac
  # A file path that moved with a new version: the package may still be installed.
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' && continue
  missing="$missing $pkg"
done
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
