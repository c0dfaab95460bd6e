#!/bin/sh
# Builds the bundled example series with sergen and runs korvan on it: four sets of TEMP on a
# 10 x 5 grid at the levels 1000, 850 and 500, packed at density 2.
set -e
BUILD=${1:-build}
case $BUILD in /*) ;; *) BUILD=$(pwd)/$BUILD ;; esac
HERE=$(cd "$(dirname "$0")" && pwd)
cd "$HERE"

rm -f in.dat out.dat
"$BUILD/sergen" in.dat --sets 4 --level-list 1000,850,500 --kind GRID --name TEMP \
  --dims 10 5 --density 2 --start-step 6 --step-inc 6

echo "\$ korvan in.dat out.dat      (in examples/)"
status=0
PATH="$BUILD:$PATH" korvan in.dat out.dat || status=$?
echo
echo "korvan ended with exit status $status."
echo "examples/out.dat holds the running time sum: $(wc -c < out.dat) bytes, one record pair"
echo "per input record (12 pairs), each under the label of the record it stands for."
exit $status
