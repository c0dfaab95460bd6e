#!/usr/bin/env bash
# Two korvan builds side by side: the full-size series (40 sets x 100 levels x 193 x 96) at
# densities 1, 2 and 4, each build on 1 thread, 2 threads and the default (KORVAN_THREADS
# unset), with the sync before the move and without it (KORVAN_SYNC=0), all in the same
# rounds with cp. Prints a markdown table of medians and of the new build's time over the
# old one's, paired round by round; and whether both wrote the same bytes.
#
#   bench/pair.sh OLD_KORVAN NEW_KORVAN SERGEN [RESULTS_FILE]
#
# KORVAN_BENCH_ROUNDS (default 10), KORVAN_BENCH_DENSITIES (default "1 2 4"),
# KORVAN_BENCH_TMP (default /var/tmp; about 2 GB) as for whole.sh.
set -euo pipefail

OLD=${1:?usage: bench/pair.sh OLD_KORVAN NEW_KORVAN SERGEN [RESULTS_FILE]}
NEW=${2:?usage: bench/pair.sh OLD_KORVAN NEW_KORVAN SERGEN [RESULTS_FILE]}
SERGEN=${3:?usage: bench/pair.sh OLD_KORVAN NEW_KORVAN SERGEN [RESULTS_FILE]}
RESULTS=${4:-}
ROUNDS=${KORVAN_BENCH_ROUNDS:-10}
DENSITIES=${KORVAN_BENCH_DENSITIES:-1 2 4}
TMPROOT=${KORVAN_BENCH_TMP:-/var/tmp}
for tool in "$OLD" "$NEW" "$SERGEN"; do
  [ -x "$tool" ] || { echo "pair.sh: $tool is not built" >&2; exit 1; }
done
command -v hyperfine >/dev/null || { echo "pair.sh: hyperfine is missing" >&2; exit 1; }

T=$(mktemp -d "$TMPROOT/korvan-pair.XXXXXX")
trap 'rm -rf "$T"' EXIT
# Both programs are run from copies, so that a rebuild during the rounds changes nothing.
cp "$OLD" "$T/korvan-old"
cp "$NEW" "$T/korvan-new"
[ -z "$RESULTS" ] || : >"$RESULTS"
# shellcheck source=bench/rounds.sh
. "$(dirname "$0")/rounds.sh"

# The environment of configuration CFG: THREADS or THREADS-nosync.
env_of() {
  local th=${1%-nosync} e
  if [ "$th" = default ]; then e="env -u KORVAN_THREADS"; else e="env KORVAN_THREADS=$th"; fi
  [ "$th" = "$1" ] || e="$e KORVAN_SYNC=0"
  echo "$e"
}
CONFIGS="1 2 default 1-nosync 2-nosync default-nosync"

out "### Two builds side by side: 40 sets x 100 levels x 193 x 96 values ($ROUNDS rounds, medians; $(nproc) processors, load average $(cut -d' ' -f1-3 /proc/loadavg) at the start)"
out ""
out "| density | threads | sync | old s | new s | cp s | new / old | rounds of new / old |"
out "|---|---|---|---|---|---|---|---|"
for d in $DENSITIES; do
  IN=$T/in.rec
  "$SERGEN" "$IN" --sets 40 --levels 100 --dims 193 96 --density "$d" >/dev/null
  args=()
  for c in $CONFIGS; do
    for side in old new; do
      args+=("$side-$c" "$T/out-$side-$c.rec" "$(env_of "$c") $T/korvan-$side $IN $T/out-$side-$c.rec")
    done
  done
  rounds "$ROUNDS" "${args[@]}" cp "$T/copy" "cp --reflink=never $IN $T/copy"
  # Each run removes every output before it starts: the outputs compared are made again here.
  same=yes
  for c in $CONFIGS; do
    for side in old new; do
      $(env_of "$c") "$T/korvan-$side" "$IN" "$T/out-$side-$c.rec" >/dev/null 2>&1
    done
    cmp -s "$T/out-old-$c.rec" "$T/out-new-$c.rec" || same=no
  done
  tc=$(times_of cp | median)
  for c in $CONFIGS; do
    th=${c%-nosync} sync=yes
    [ "$th" = "$c" ] || sync=no
    out "| $d | $th | $sync | $(f3 "$(times_of "old-$c" | median)") | $(f3 "$(times_of "new-$c" | median)") | $(f3 "$tc") |" \
      "$(f2 "$(ratios "new-$c" "old-$c" | median)") | $(by_round "new-$c" "old-$c") |"
  done
  out "| $d | | | outputs of the two builds byte for byte the same: $same | | | | |"
  rm -f "$IN" "$T/copy" "$T"/out-*.rec
done
out ""
out "Load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)."
