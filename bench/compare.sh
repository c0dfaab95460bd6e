#!/usr/bin/env bash
# Runs two korvan builds on the same generated series and compares their output files and
# listings byte for byte: densities 0 to 4 and 7 of GRID, "SPEC" and "FOUR" at densities
# 1, 2 and 4, values of both signs and a field that is constant. Used before and after a
# speed change:
#
#   bench/compare.sh OLD_KORVAN NEW_KORVAN SERGEN
#
# The old build runs on one thread; the new one with each of KORVAN_COMPARE_THREADS
# (default "1 2 4 default": KORVAN_THREADS unset).
set -euo pipefail
OLD=${1:?usage: bench/compare.sh OLD_KORVAN NEW_KORVAN SERGEN}
NEW=${2:?usage: bench/compare.sh OLD_KORVAN NEW_KORVAN SERGEN}
SERGEN=${3:?usage: bench/compare.sh OLD_KORVAN NEW_KORVAN SERGEN}
T=$(mktemp -d "${TMPDIR:-/tmp}/korvan-compare.XXXXXX")
trap 'rm -rf "$T"' EXIT

cases=(
  "grid-d0 --density 0"
  "grid-d1 --density 1"
  "grid-d2 --density 2"
  "grid-d3 --density 3"
  "grid-d4 --density 4"
  "grid-d7 --density -7"
  "spectral-d1 --kind SPEC --dims 96 96 --word7 32322 --density 1"
  "spectral-d2 --kind SPEC --dims 96 96 --word7 32322 --density 2"
  "spectral-d4 --kind SPEC --dims 96 96 --word7 32322 --density 4"
  "four-d2 --kind FOUR --dims 96 96 --density 2"
  "four-d4 --kind FOUR --dims 96 96 --density 4"
  "flat-d2 --dims 1 1 --density 2"
)
# Both run as "korvan" from the same names, so that the echoed command lines agree too.
mkdir -p "$T/old/bin" "$T/new/bin"
cp "$OLD" "$T/old/bin/korvan"
cp "$NEW" "$T/new/bin/korvan"
THREADS=${KORVAN_COMPARE_THREADS:-1 2 4 default}
# run SIDE NAME THREADS: korvan of SIDE on NAME.in, its output, listing and exit status kept.
run() {
  (
    cd "$T/$1"
    st=0
    if [ "$3" = default ]; then
      env -u KORVAN_THREADS PATH="$T/$1/bin:$PATH" korvan "../$2.in" "$2.out" >"$2.lst" 2>&1 || st=$?
    else
      KORVAN_THREADS=$3 PATH="$T/$1/bin:$PATH" korvan "../$2.in" "$2.out" >"$2.lst" 2>&1 || st=$?
    fi
    echo "exit $st" >>"$2.lst"
  )
}
bad=0
for c in "${cases[@]}"; do
  set -- $c
  name=$1
  shift
  "$SERGEN" "$T/$name.in" --sets 7 --levels 12 --dims 193 96 "$@" >/dev/null
  run old "$name" 1
  for threads in $THREADS; do
    run new "$name" "$threads"
    if cmp -s "$T/old/$name.out" "$T/new/$name.out" && cmp -s "$T/old/$name.lst" "$T/new/$name.lst"; then
      echo "same      $name, threads $threads ($(stat -c %s "$T/new/$name.out") bytes)"
    else
      echo "DIFFERENT $name, threads $threads"
      bad=1
    fi
  done
done
exit $bad
