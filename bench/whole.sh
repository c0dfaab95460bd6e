#!/usr/bin/env bash
# Whole-process benchmark: korvan on a full-size series (40 sets x 100 levels x 193 x 96) at
# densities 1, 2 and 4, timed in the same rounds as the floor `cp --reflink=never` of its
# input and `cdo -b F64 timcumsum` on the same values in SERVICE form; then a scaling run of
# 10, 40 and 160 sets at density 1. Prints markdown tables of medians, ratios paired round
# by round, throughput and peak resident memory.
#
#   bench/whole.sh BUILD_DIR [RESULTS_FILE]
#
# KORVAN_BENCH_ROUNDS (default 10) and KORVAN_BENCH_SCALE_ROUNDS (default 5) set the rounds,
# KORVAN_BENCH_DENSITIES (default "1 2 4") and KORVAN_BENCH_SCALE_SETS (default "10 40 160")
# what is run;
# KORVAN_BENCH_TMP (default /var/tmp) the local-disk directory for the ~1-7 GB of files, all
# removed at the end. Each round is one hyperfine call timing every command once (outputs
# removed before each run), the order of the commands turning from round to round, so the
# commands of a round see the same machine load.
set -euo pipefail

BUILD=${1:?usage: bench/whole.sh BUILD_DIR [RESULTS_FILE]}
RESULTS=${2:-}
case $BUILD in /*) ;; *) BUILD=$(pwd)/$BUILD ;; esac
KORVAN=$BUILD/korvan
SERGEN=$BUILD/sergen
ROUNDS=${KORVAN_BENCH_ROUNDS:-10}
SCALE_ROUNDS=${KORVAN_BENCH_SCALE_ROUNDS:-5}
DENSITIES=${KORVAN_BENCH_DENSITIES:-1 2 4}
SCALE_SETS=${KORVAN_BENCH_SCALE_SETS:-10 40 160}
TMPROOT=${KORVAN_BENCH_TMP:-/var/tmp}
NLON=193
NLAT=96
NLEV=100

for tool in "$KORVAN" "$SERGEN"; do
  [ -x "$tool" ] || { echo "whole.sh: $tool is not built" >&2; exit 1; }
done
for tool in hyperfine cdo cp /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "whole.sh: $tool is missing" >&2; exit 1; }
done

# The largest step is the 160-set scaling run: input, korvan's output and the copy.
NEED_KB=$((8 * 1024 * 1024))
AVAIL_KB=$(df -Pk "$TMPROOT" | awk 'NR == 2 { print $4 }')
if [ "$AVAIL_KB" -lt "$NEED_KB" ]; then
  echo "whole.sh: $TMPROOT has $((AVAIL_KB / 1024)) MiB free; the benchmark needs 8 GiB" >&2
  exit 1
fi

T=$(mktemp -d "$TMPROOT/korvan-bench.XXXXXX")
trap 'rm -rf "$T"' EXIT

out() {
  echo "$@"
  if [ -n "$RESULTS" ]; then echo "$@" >>"$RESULTS"; fi
}
[ -z "$RESULTS" ] || : >"$RESULTS"

median() { sort -g | awk '{ a[NR] = $1 } END { if (NR == 0) print "nan"; else if (NR % 2) print a[(NR + 1) / 2]; else print (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }

# Peak resident memory in MiB of one run of a command (GNU time), its output removed first.
peak_mib() {
  local target=$1
  shift
  rm -f "$target"
  /usr/bin/time -f %M -o "$T/rss" "$@" >/dev/null 2>&1
  awk '{ printf "%.1f", $1 / 1024 }' "$T/rss"
}

# rounds N NAME1 OUT1 CMD1 NAME2 OUT2 CMD2 ...: N rounds, each timing every command once;
# leaves "name round seconds" lines in $T/times. The first round only warms the caches.
# Before each run every output is removed and the dirty pages are written out, so that no
# run pays for the writeback of another's output.
rounds() {
  local n=$1
  shift
  local names=() outs=() cmds=()
  while [ $# -gt 0 ]; do
    names+=("$1") outs+=("$2") cmds+=("$3")
    shift 3
  done
  local k=${#names[@]}
  local prepare="rm -f ${outs[*]} && sync"
  : >"$T/times"
  local r
  for ((r = 0; r <= n; r++)); do
    local args=()
    local i
    for ((i = 0; i < k; i++)); do
      local j=$(((i + r) % k))
      args+=(-n "${names[j]}" "${cmds[j]}")
    done
    hyperfine -N --style none --runs 1 --prepare "sh -c '$prepare'" \
      --export-csv "$T/round.csv" "${args[@]}" >/dev/null
    if [ "$r" -gt 0 ]; then
      awk -F, -v r="$r" 'NR > 1 { print $1, r, $2, $5, $6 }' "$T/round.csv" >>"$T/times"
    fi
  done
}

times_of() { awk -v c="$1" '$1 == c { print $3 }' "$T/times"; }
user_of() { awk -v c="$1" '$1 == c { print $4 }' "$T/times"; }
sys_of() { awk -v c="$1" '$1 == c { print $5 }' "$T/times"; }
# Per-round ratios of command $1 to command $2.
ratios() {
  awk -v a="$1" -v b="$2" '$1 == a { x[$2] = $3 } $1 == b { y[$2] = $3 }
    END { for (r in x) if (r in y) print x[r] / y[r] }' "$T/times"
}

f2() { awk -v v="$1" 'BEGIN { printf "%.2f", v }'; }
f3() { awk -v v="$1" 'BEGIN { printf "%.3f", v }'; }

out "### Whole run: 40 sets x $NLEV levels x $NLON x $NLAT values ($ROUNDS rounds, medians)"
out ""
out "| density | input MB | korvan s | cp s | cdo s | korvan/cp | korvan/cdo | cdo/korvan | korvan MB/s | korvan Mvalues/s | korvan user/sys s | cp sys s | peak RSS korvan MiB | cp MiB | cdo MiB |"
out "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|"
VALUES=$((40 * NLEV * NLON * NLAT))
for d in $DENSITIES; do
  IN=$T/in.rec
  SRV=$T/in.srv
  "$SERGEN" "$IN" --sets 40 --levels $NLEV --dims $NLON $NLAT --density $d >/dev/null
  "$SERGEN" "$SRV" --sets 40 --levels $NLEV --dims $NLON $NLAT --density $d --service >/dev/null
  rounds "$ROUNDS" \
    korvan "$T/out.rec" "$KORVAN $IN $T/out.rec" \
    cp "$T/copy" "cp --reflink=never $IN $T/copy" \
    cdo "$T/out.srv" "cdo -s -b F64 timcumsum $SRV $T/out.srv"
  bytes=$(stat -c %s "$IN")
  tk=$(times_of korvan | median)
  tc=$(times_of cp | median)
  td=$(times_of cdo | median)
  rkc=$(ratios korvan cp | median)
  rkd=$(ratios korvan cdo | median)
  rdk=$(ratios cdo korvan | median)
  uk=$(user_of korvan | median)
  sk=$(sys_of korvan | median)
  sc=$(sys_of cp | median)
  mk=$(peak_mib "$T/out.rec" "$KORVAN" "$IN" "$T/out.rec")
  mc=$(peak_mib "$T/copy" cp --reflink=never "$IN" "$T/copy")
  md=$(peak_mib "$T/out.srv" cdo -s -b F64 timcumsum "$SRV" "$T/out.srv")
  out "| $d | $(awk -v b="$bytes" 'BEGIN { printf "%.0f", b / 1e6 }') | $(f3 "$tk") | $(f3 "$tc") | $(f3 "$td") | $(f2 "$rkc") | $(f2 "$rkd") | $(f2 "$rdk") |" \
    "$(awk -v b="$bytes" -v t="$tk" 'BEGIN { printf "%.0f", b / 1e6 / t }') |" \
    "$(awk -v n="$VALUES" -v t="$tk" 'BEGIN { printf "%.0f", n / 1e6 / t }') | $(f3 "$uk") / $(f3 "$sk") | $(f3 "$sc") |" \
    "$mk | $mc | $md |"
  rm -f "$IN" "$SRV" "$T/out.rec" "$T/copy" "$T/out.srv"
done

out ""
out "### Scaling at density 1 ($SCALE_ROUNDS rounds, medians)"
out ""
out "| sets | input MB | korvan s | cp s | korvan/cp | korvan ms per set | korvan user+sys ms per set | peak RSS korvan MiB |"
out "|---|---|---|---|---|---|---|---|"
for sets in $SCALE_SETS; do
  IN=$T/in.rec
  "$SERGEN" "$IN" --sets $sets --levels $NLEV --dims $NLON $NLAT --density 1 >/dev/null
  rounds "$SCALE_ROUNDS" \
    korvan "$T/out.rec" "$KORVAN $IN $T/out.rec" \
    cp "$T/copy" "cp --reflink=never $IN $T/copy"
  bytes=$(stat -c %s "$IN")
  tk=$(times_of korvan | median)
  tc=$(times_of cp | median)
  rkc=$(ratios korvan cp | median)
  cpu=$(awk '$1 == "korvan" { print $4 + $5 }' "$T/times" | median)
  mk=$(peak_mib "$T/out.rec" "$KORVAN" "$IN" "$T/out.rec")
  out "| $sets | $(awk -v b="$bytes" 'BEGIN { printf "%.0f", b / 1e6 }') | $(f3 "$tk") | $(f3 "$tc") | $(f2 "$rkc") |" \
    "$(awk -v t="$tk" -v s="$sets" 'BEGIN { printf "%.1f", 1000 * t / s }') |" \
    "$(awk -v t="$cpu" -v s="$sets" 'BEGIN { printf "%.1f", 1000 * t / s }') | $mk |"
  rm -f "$IN" "$T/out.rec" "$T/copy"
done
