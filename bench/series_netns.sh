#!/usr/bin/env bash
# The series time sum across two machines of their own on this one: two network namespaces
# joined by a veth pair, the dask scheduler (and the client) in one, two dask workers in the
# other, the files shared through the common filesystem. Compares the outputs joined with
# korvan's output for the inputs joined. Needs root (ip netns); removes what it made.
#
#   bench/series_netns.sh [BUILD_DIR]     (default build)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=$(cd "${1:-build}" && pwd)
PY=/usr/bin/python3
SCHED=korvan-sched
WORK=korvan-work
TMP=$(mktemp -d "${KORVAN_BENCH_TMP:-/var/tmp}/korvan-netns.XXXXXX")
pids=()

cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  ip netns del "$SCHED" 2>/dev/null || true
  ip netns del "$WORK" 2>/dev/null || true
  rm -rf "$TMP"
}
trap cleanup EXIT

set -x
ip netns add "$SCHED"
ip netns add "$WORK"
ip link add korvan-s type veth peer name korvan-w
ip link set korvan-s netns "$SCHED"
ip link set korvan-w netns "$WORK"
ip -n "$SCHED" addr add 10.77.0.1/24 dev korvan-s
ip -n "$WORK" addr add 10.77.0.2/24 dev korvan-w
ip -n "$SCHED" link set korvan-s up
ip -n "$WORK" link set korvan-w up
ip -n "$SCHED" link set lo up
ip -n "$WORK" link set lo up
set +x

export PYTHONPATH="$BUILD/python/site"
for k in 0 1 2 3 4 5 6; do
  "$BUILD/sergen" "$TMP/part$k.rec" --sets 4 --levels 20 --dims 193 96 --density 4 --start-step $((6 + 24 * k))
done
cat "$TMP"/part*.rec > "$TMP/joined.rec"
"$BUILD/korvan" "$TMP/joined.rec" "$TMP/korvan.rec" "$TMP/listing" >/dev/null
mkdir -p "$TMP/out" "$TMP/elsewhere"

ip netns exec "$SCHED" dask scheduler --host 10.77.0.1 --port 8786 --no-dashboard >"$TMP/scheduler.log" 2>&1 &
pids+=($!)
sleep 3
(cd "$TMP/elsewhere" && exec ip netns exec "$WORK" dask worker tcp://10.77.0.1:8786 --host 10.77.0.2 \
  --nworkers 2 --nthreads 1 --no-dashboard) >"$TMP/workers.log" 2>&1 &
pids+=($!)
sleep 5

echo "+ ip netns exec $SCHED $PY -m korvan timesum-series --scheduler tcp://10.77.0.1:8786 --output-dir OUT part0.rec ... part6.rec"
ip netns exec "$SCHED" "$PY" -m korvan timesum-series --scheduler tcp://10.77.0.1:8786 --output-dir "$TMP/out" \
  "$TMP"/part*.rec
ip netns exec "$SCHED" "$PY" -c "
from distributed import Client
c = Client('tcp://10.77.0.1:8786')
print('workers:', sorted(c.scheduler_info()['workers']))
c.close()"
if cat "$TMP"/out/part*.rec | cmp -s - "$TMP/korvan.rec"; then
  echo "the outputs joined are korvan's output for the inputs joined: $(stat -c %s "$TMP/korvan.rec") bytes, the same"
else
  echo "the outputs joined DIFFER from korvan's output" >&2
  exit 1
fi
