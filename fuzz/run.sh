#!/usr/bin/env bash
# Runs each fuzz target for a bounded time: fuzz/run.sh BUILD_DIR SECONDS JOBS TARGET...
# Each target starts from its seed corpus and regression inputs under tests/fuzz; new inputs
# are kept in BUILD_DIR/corpus/TARGET, crashing inputs in BUILD_DIR/findings/TARGET and,
# minimised, in tests/fuzz/regressions/TARGET, which make test replays. Prints the
# executions of every target and fails when a target found anything.
set -uo pipefail
build=$(realpath "$1") seconds=$2 jobs=$3
shift 3
src=$(realpath "$(dirname "$0")/..")
status=0
for t in "$@"; do
  corpus=$build/corpus/$t findings=$build/findings/$t logs=$build/logs/$t
  mkdir -p "$corpus" "$findings" "$logs"
  rm -f "$logs"/*.log
  dict=()
  [ "$t" != codecs ] && [ "$t" != nc_reader ] && dict=(-dict="$src/fuzz/records.dict")
  dirs=("$corpus")
  for d in "$src/tests/fuzz/corpus/$t" "$src/tests/fuzz/regressions/$t"; do
    [ -d "$d" ] && dirs+=("$d")
  done
  # libnetcdf sizes allocations from a file's header as it stands: under a memory limit (as
  # the manual page asks for untrusted files) such an allocation fails and the open is refused.
  asan=detect_leaks=1
  [ "$t" = nc_reader ] && asan=$asan:allocator_may_return_null=1:max_allocation_size_mb=1024
  # Jobs write their logs (fuzz-N.log) into the working directory.
  (cd "$logs" && ASAN_OPTIONS=$asan "$build/fuzz/fuzz_$t" -max_total_time="$seconds" \
     -jobs="$jobs" -workers="$jobs" -timeout=10 -rss_limit_mb=2048 -close_fd_mask=3 -print_final_stats=1 \
     "${dict[@]}" -artifact_prefix="$findings/" "${dirs[@]}" >"$logs/main.log" 2>&1)
  # With -jobs every job has its own log, which main.log repeats.
  job_logs=("$logs"/fuzz-*.log)
  [ -e "${job_logs[0]}" ] || job_logs=("$logs/main.log")
  runs=$(awk '/^stat::number_of_executed_units:/ {s += $2} END {print s + 0}' "${job_logs[@]}")
  echo "fuzz_$t: ${runs:-0} executions in ${seconds} s x ${jobs} job(s)"
  if [ -n "$(ls -A "$findings")" ]; then
    echo "fuzz_$t: FINDINGS in $findings:" && ls "$findings"
    grep -h -m1 -A12 -E '^==[0-9]+==ERROR|runtime error' "$logs"/*.log | head -40
    # Each finding, minimised, goes where make test replays it: the suite fails until the
    # fault is fixed. An input that does not minimise (a timeout) is kept as found.
    regressions=$src/tests/fuzz/regressions/$t
    mkdir -p "$regressions"
    for f in "$findings"/*; do
      kept=$regressions/$(basename "$f")
      (cd "$logs" && ASAN_OPTIONS=$asan "$build/fuzz/fuzz_$t" -minimize_crash=1 -max_total_time=60 \
         -timeout=10 -rss_limit_mb=2048 -exact_artifact_path="$kept" "$f" >"$logs/minimise.log" 2>&1)
      [ -s "$kept" ] || cp "$f" "$kept"
      echo "fuzz_$t: kept $(basename "$f") ($(wc -c <"$kept") bytes) in tests/fuzz/regressions/$t"
    done
    status=1
  fi
done
exit $status
