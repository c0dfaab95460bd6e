#!/bin/sh
# Builds the bundled example series and runs korvan on it.
set -e
BUILD=${1:-build}
"$BUILD/korvan"
