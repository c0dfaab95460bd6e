#!/usr/bin/env bash
# Whole-process benchmark: korvan on a full-size series (40 sets x 100 levels x 193 x 96) at
# densities 1, 2 and 4, on 1 thread, 2 threads and the default (KORVAN_THREADS unset), timed
# in the same rounds as the floor `cp --reflink=never` of its input, that copy followed by
# `sync` (korvan syncs its output before moving it into place) and `cdo -b F64 timcumsum`
# on the same values in SERVICE form, and korvan with KORVAN_SYNC=0 (no sync, read against
# plain cp) on 2 and the default threads; the same on two cores (taskset -c 0,1);
# then a scaling run of 10, 40 and 160 sets at density 1, and (KORVAN_BENCH_LARGE=1) a run
# of 4 GiB. Prints markdown tables of medians, ratios paired round by round, throughput and
# peak resident memory, and the targets met or not.
#
#   bench/whole.sh BUILD_DIR [RESULTS_FILE]
#
# KORVAN_BENCH_ROUNDS (default 10) and KORVAN_BENCH_SCALE_ROUNDS (default 5) set the rounds,
# KORVAN_BENCH_DENSITIES (default "1 2 4") and KORVAN_BENCH_SCALE_SETS (default "10 40 160")
# what is run; KORVAN_BENCH_LARGE=1 adds the 4 GiB run; KORVAN_BENCH_TMP (default /var/tmp)
# the local-disk directory for the 1 to 13 GB of files, all removed at the end. Each round is one hyperfine call timing every command once (outputs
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

# The largest step is the 160-set scaling run: input, three korvan outputs and the copy
# (the 4 GiB run: 13 GiB).
NEED_KB=$((13 * 1024 * 1024))
AVAIL_KB=$(df -Pk "$TMPROOT" | awk 'NR == 2 { print $4 }')
if [ "$AVAIL_KB" -lt "$NEED_KB" ]; then
  echo "whole.sh: $TMPROOT has $((AVAIL_KB / 1024)) MiB free; the benchmark needs 13 GiB" >&2
  exit 1
fi

T=$(mktemp -d "$TMPROOT/korvan-bench.XXXXXX")
busy=()  # the busy loops of the run under load, ended with the script whatever happens
trap '[ ${#busy[@]} -eq 0 ] || kill "${busy[@]}" 2>/dev/null || true; rm -rf "$T"' EXIT

[ -z "$RESULTS" ] || : >"$RESULTS"

# The timing rounds and their figures (median, ratios paired round by round).
# shellcheck source=bench/rounds.sh
. "$(dirname "$0")/rounds.sh"

# korvan in configuration CFG: 1, 2 or "default" threads (KORVAN_THREADS unset), with
# "-nosync" after it for KORVAN_SYNC=0 (no sync before the move): the command line for hyperfine -N.
korvan_env() {
  local th=${1%-nosync} e
  if [ "$th" = default ]; then e="env -u KORVAN_THREADS"; else e="env KORVAN_THREADS=$th"; fi
  [ "$th" = "$1" ] || e="$e KORVAN_SYNC=0"
  echo "$e"
}
korvan_cmd() { echo "$(korvan_env "$1") $KORVAN $2 $3"; }
korvan_peak() {
  # shellcheck disable=SC2046
  peak_mib "$3" $(korvan_env "$1") "$KORVAN" "$2" "$3"
}
THREADS="1 2 default"
# The whole runs also time korvan without the sync, against plain cp.
NOSYNC="2-nosync default-nosync"
TARGETS=$T/targets
: >"$TARGETS"
# target TEXT RESULT OK: one row of the targets table.
target() { echo "| $1 | $2 | $3 |" >>"$TARGETS"; }
le() { awk -v a="$1" -v b="$2" 'BEGIN { print (a <= b) ? "yes" : "no" }'; }

out "### Whole run: 40 sets x $NLEV levels x $NLON x $NLAT values ($ROUNDS rounds, medians)"
out ""
out "Every korvan and the peers run in the same rounds; korvan-N is KORVAN_THREADS=N, korvan-default leaves it unset ($(nproc) processors here); -nosync is KORVAN_SYNC=0 (no sync before the move), to be read against plain cp."
out ""
out "| density | input MB | threads | korvan s | cp s | cp+sync s | cdo s | korvan/cp | korvan/(cp+sync) | korvan/cdo | korvan MB/s | korvan user/sys s | peak RSS korvan MiB | cp MiB | cdo MiB |"
out "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|"
for d in $DENSITIES; do
  IN=$T/in.rec
  SRV=$T/in.srv
  "$SERGEN" "$IN" --sets 40 --levels $NLEV --dims $NLON $NLAT --density $d >/dev/null
  "$SERGEN" "$SRV" --sets 40 --levels $NLEV --dims $NLON $NLAT --density $d --service >/dev/null
  args=()
  for th in $THREADS $NOSYNC; do args+=("korvan-$th" "$T/out-$th.rec" "$(korvan_cmd "$th" "$IN" "$T/out-$th.rec")"); done
  rounds "$ROUNDS" "${args[@]}" \
    cp "$T/copy" "cp --reflink=never $IN $T/copy" \
    cpsync "$T/copy2" "sh -c 'cp --reflink=never $IN $T/copy2 && sync $T/copy2'" \
    cdo "$T/out.srv" "cdo -s -b F64 timcumsum $SRV $T/out.srv"
  bytes=$(stat -c %s "$IN")
  tc=$(times_of cp | median)
  tcs=$(times_of cpsync | median)
  td=$(times_of cdo | median)
  sc=$(sys_of cp | median)
  mc=$(peak_mib "$T/copy" cp --reflink=never "$IN" "$T/copy")
  md=$(peak_mib "$T/out.srv" cdo -s -b F64 timcumsum "$SRV" "$T/out.srv")
  for th in $THREADS $NOSYNC; do
    k=korvan-$th
    tk=$(times_of $k | median)
    rkc=$(ratios $k cp | median)
    rks=nan  # without the sync korvan is read against plain cp
    [ "$th" != "${th%-nosync}" ] || rks=$(ratios $k cpsync | median)
    rkd=$(ratios $k cdo | median)
    mk=$(korvan_peak "$th" "$IN" "$T/out-$th.rec")
    out "| $d | $(awk -v b="$bytes" 'BEGIN { printf "%.0f", b / 1e6 }') | $th | $(f3 "$tk") | $(f3 "$tc") | $(f3 "$tcs") | $(f3 "$td") | $(f2 "$rkc") | $([ "$rks" = nan ] && echo - || f2 "$rks") | $(f2 "$rkd") |" \
      "$(awk -v b="$bytes" -v t="$tk" 'BEGIN { printf "%.0f", b / 1e6 / t }') |" \
      "$(f3 "$(user_of $k | median)") / $(f3 "$(sys_of $k | median)") | $mk | $mc | $md |"
    # The default's targets: without the sync at most 0.65 x cp, with it at most 0.60 x cp
    # followed by sync; the other thread counts at most 1.0 x either.
    limit_c=1.0 limit_s=1.0
    [ "$th" != default-nosync ] || limit_c=0.65
    [ "$th" != default ] || limit_s=0.60
    if [ "$rks" = nan ]; then
      target "density $d, $th threads: korvan at most $limit_c x cp" "$(f2 "$rkc") (rounds $(by_round $k cp))" "$(le "$rkc" $limit_c)"
    else
      target "density $d, $th threads: korvan at most $limit_s x cp followed by sync (the output is synced before its move)" "$(f2 "$rks") (rounds $(by_round $k cpsync))" "$(le "$rks" $limit_s)"
    fi
    if [ "$d" = 1 ]; then
      target "density 1, $th threads: korvan at most 0.25 x cdo" "$(f2 "$rkd")" "$(le "$rkd" 0.25)"
    fi
    target "density $d, $th threads: peak RSS at most 32 MiB" "$mk MiB" "$(le "$mk" 32)"
  done
  same=no
  cmp -s "$T/out-1.rec" "$T/out-default.rec" && cmp -s "$T/out-1.rec" "$T/out-2.rec" &&
    cmp -s "$T/out-1.rec" "$T/out-2-nosync.rec" && cmp -s "$T/out-1.rec" "$T/out-default-nosync.rec" && same=yes
  target "density $d: outputs of 1, 2 and the default threads, with and without the sync, byte for byte the same" "$same" "$same"
  rm -f "$SRV" "$T/out.srv" "$T/copy" "$T/copy2" "$T"/out-*.rec
  # Two cores: the default number of threads must not be slower than one.
  rounds "$ROUNDS" \
    korvan-1 "$T/out-1.rec" "taskset -c 0,1 $(korvan_cmd 1 "$IN" "$T/out-1.rec")" \
    korvan-2 "$T/out-2.rec" "taskset -c 0,1 $(korvan_cmd 2 "$IN" "$T/out-2.rec")" \
    korvan-default "$T/out-default.rec" "taskset -c 0,1 $(korvan_cmd default "$IN" "$T/out-default.rec")" \
    cp "$T/copy" "taskset -c 0,1 cp --reflink=never $IN $T/copy"
  echo "$d $(f3 "$(times_of korvan-1 | median)") $(f3 "$(times_of korvan-2 | median)") $(f3 "$(times_of korvan-default | median)") $(f3 "$(times_of cp | median)") $(f2 "$(ratios korvan-2 korvan-1 | median)") $(f2 "$(ratios korvan-default korvan-1 | median)") $(f2 "$(ratios korvan-default cp | median)")" >>"$T/two"
  r2=$(ratios korvan-default korvan-1 | median)
  target "density $d on two cores: default threads faster than 1" "$(f2 "$r2") x the 1-thread time (rounds $(by_round korvan-default korvan-1))" "$(awk -v a="$r2" 'BEGIN { print (a < 1.0) ? "yes" : "no" }')"
  rm -f "$T/copy" "$T"/out-*.rec
  # A busy loop on every processor: the default number of threads must not be slower than
  # one (the threads only cost when they share processors with other work).
  busy=()
  for ((c = 0; c < $(nproc); c++)); do
    sh -c 'while :; do :; done' &
    busy+=($!)
  done
  rounds "$ROUNDS" \
    korvan-1 "$T/out-1.rec" "$(korvan_cmd 1 "$IN" "$T/out-1.rec")" \
    korvan-default "$T/out-default.rec" "$(korvan_cmd default "$IN" "$T/out-default.rec")" \
    cp "$T/copy" "cp --reflink=never $IN $T/copy"
  # The default's peak memory tells how it ran: about 18 MiB on one thread, 20 to 24 on more.
  mb=$(korvan_peak default "$IN" "$T/out-default.rec")
  kill "${busy[@]}" 2>/dev/null || true
  wait "${busy[@]}" 2>/dev/null || true
  busy=()
  echo "$d $(f3 "$(times_of korvan-1 | median)") $(f3 "$(times_of korvan-default | median)") $(f3 "$(times_of cp | median)") $(f2 "$(ratios korvan-default korvan-1 | median)") $(f2 "$(ratios korvan-default cp | median)") $(f2 "$(ratios korvan-1 cp | median)") $mb" >>"$T/busy"
  rb=$(ratios korvan-default korvan-1 | median)
  target "density $d, a busy loop on every processor: default threads no slower than 1" "$(f2 "$rb") x the 1-thread time (rounds $(by_round korvan-default korvan-1))" "$(le "$rb" 1.0)"
  rm -f "$IN" "$T/copy" "$T"/out-*.rec
done

out ""
out "### On two cores (taskset -c 0,1), 40 sets ($ROUNDS rounds, medians)"
out ""
out "| density | 1 thread s | 2 threads s | default s | cp s | 2 / 1 | default / 1 | default / cp |"
out "|---|---|---|---|---|---|---|---|"
while read -r d a b c e r2 rd rc; do out "| $d | $a | $b | $c | $e | $r2 | $rd | $rc |"; done <"$T/two"

out ""
out "### A busy loop on every processor ($(nproc)), 40 sets ($ROUNDS rounds, medians)"
out ""
out "| density | 1 thread s | default s | cp s | default / 1 | default / cp | 1 / cp | default peak RSS MiB |"
out "|---|---|---|---|---|---|---|---|"
while read -r d a c e rd rc r1 mb; do out "| $d | $a | $c | $e | $rd | $rc | $r1 | $mb |"; done <"$T/busy"

out ""
out "### Scaling at density 1 ($SCALE_ROUNDS rounds, medians)"
out ""
out "| sets | input MB | threads | korvan s | cp s | korvan/cp | korvan ms per set | korvan user+sys ms per set | peak RSS korvan MiB |"
out "|---|---|---|---|---|---|---|---|---|"
for sets in $SCALE_SETS; do
  IN=$T/in.rec
  "$SERGEN" "$IN" --sets $sets --levels $NLEV --dims $NLON $NLAT --density 1 >/dev/null
  args=()
  for th in $THREADS; do args+=("korvan-$th" "$T/out-$th.rec" "$(korvan_cmd "$th" "$IN" "$T/out-$th.rec")"); done
  rounds "$SCALE_ROUNDS" "${args[@]}" cp "$T/copy" "cp --reflink=never $IN $T/copy"
  bytes=$(stat -c %s "$IN")
  tc=$(times_of cp | median)
  for th in $THREADS; do
    k=korvan-$th
    tk=$(times_of $k | median)
    cpu=$(awk -v c=$k '$1 == c { print $4 + $5 }' "$T/times" | median)
    mk=$(korvan_peak "$th" "$IN" "$T/out-$th.rec")
    per=$(awk -v t="$tk" -v s="$sets" 'BEGIN { printf "%.1f", 1000 * t / s }')
    echo "$th $sets $per" >>"$T/per_set"
    out "| $sets | $(awk -v b="$bytes" 'BEGIN { printf "%.0f", b / 1e6 }') | $th | $(f3 "$tk") | $(f3 "$tc") | $(f2 "$(ratios $k cp | median)") | $per |" \
      "$(awk -v t="$cpu" -v s="$sets" 'BEGIN { printf "%.1f", 1000 * t / s }') | $mk |"
    target "$sets sets, $th threads: peak RSS at most 32 MiB" "$mk MiB" "$(le "$mk" 32)"
  done
  rm -f "$IN" "$T/copy" "$T"/out-*.rec
done
# Linear in sets: the time per set of the largest run within 1.2 x that of the smallest
# run above 10 sets (the 10-set run carries the fixed start).
for th in $THREADS; do
  first=$(awk -v t=$th '$1 == t && $2 > 10 { print $3; exit }' "$T/per_set")
  last=$(awk -v t=$th '$1 == t { v = $3 } END { print v }' "$T/per_set")
  if [ -n "$first" ] && [ -n "$last" ]; then
    r=$(awk -v a="$last" -v b="$first" 'BEGIN { printf "%.2f", a / b }')
    target "$th threads: time linear in sets (ms per set, most sets / 40 sets, at most 1.2)" "$last / $first = $r" "$(le "$r" 1.2)"
  fi
done

if [ -n "${KORVAN_BENCH_LARGE:-}" ]; then
  # 4 GiB of input: 270 sets of density 1.
  IN=$T/in.rec
  "$SERGEN" "$IN" --sets 270 --levels $NLEV --dims $NLON $NLAT --density 1 >/dev/null
  # korvan with the sync against cp followed by sync, without it against plain cp.
  rounds 3 korvan-default "$T/out-default.rec" "$(korvan_cmd default "$IN" "$T/out-default.rec")" \
    korvan-default-nosync "$T/out-nosync.rec" "$(korvan_cmd default-nosync "$IN" "$T/out-nosync.rec")" \
    cp "$T/copy" "cp --reflink=never $IN $T/copy" \
    cpsync "$T/copy2" "sh -c 'cp --reflink=never $IN $T/copy2 && sync $T/copy2'"
  r=$(ratios korvan-default cp | median)
  rs=$(ratios korvan-default cpsync | median)
  rn=$(ratios korvan-default-nosync cp | median)
  out ""
  out "### 4 GiB (270 sets, density 1, 3 rounds)"
  out ""
  out "| korvan s | korvan, no sync s | cp s | cp+sync s | korvan/cp | korvan/(cp+sync) | korvan no sync/cp |"
  out "|---|---|---|---|---|---|---|"
  out "| $(f3 "$(times_of korvan-default | median)") | $(f3 "$(times_of korvan-default-nosync | median)") | $(f3 "$(times_of cp | median)") | $(f3 "$(times_of cpsync | median)") | $(f2 "$r") | $(f2 "$rs") | $(f2 "$rn") |"
  target "4 GiB: korvan within 1.1 x cp" "$(f2 "$r") with the sync, $(f2 "$rs") x cp + sync" "$(le "$r" 1.1)"
  target "4 GiB: korvan without the sync at most 0.8 x cp" "$(f2 "$rn") (rounds $(by_round korvan-default-nosync cp))" "$(le "$rn" 0.8)"
  mk=$(korvan_peak default "$IN" "$T/out-default.rec")
  target "4 GiB, default threads: peak RSS at most 32 MiB" "$mk MiB" "$(le "$mk" 32)"
  rm -f "$IN" "$T/copy" "$T/copy2" "$T"/out-*.rec
fi

out ""
out "### Targets"
out ""
out "| target | result | met |"
out "|---|---|---|"
while read -r line; do out "$line"; done <"$TARGETS"
