# Sourced by the whole-process benchmarks (whole.sh, pair.sh): timing rounds with hyperfine
# and the figures taken from them. The caller sets T, a scratch directory, and RESULTS, a
# file that also receives what out prints (none when empty).

# A line of the results, on standard output and in RESULTS.
out() {
  echo "$@"
  if [ -n "$RESULTS" ]; then echo "$@" >>"$RESULTS"; fi
}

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
# The ratios of command $1 to command $2, round by round, sorted: "0.52 0.55 ...".
by_round() { ratios "$1" "$2" | sort -g | awk '{ printf "%s%.2f", (NR > 1 ? " " : ""), $1 }'; }
f3() { awk -v v="$1" 'BEGIN { printf "%.3f", v }'; }
