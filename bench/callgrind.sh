#!/usr/bin/env bash
# bench/callgrind.sh: instructions per call of the bare gRPC server and of quarnel, counted by
# callgrind, for SearchTv with an empty TvName (no database work).
#
# Each server runs under `valgrind --tool=callgrind` with h2load as the client. After a
# warm-up the counters are dumped and zeroed; then h2load sends N1 calls (dump), then N2 calls
# (dump). Both runs pay the same fixed costs (h2load's connections, the server's idle
# threads between runs), so (I(N2) - I(N1)) / (N2 - N1) is the cost of one call alone.
# Counts are instructions, not time: they do not depend on what else the machine runs.
#
#   bash bench/callgrind.sh [BUILD_DIR]     # default build-release; builds quarnel and
#                                           # baseline_server there
# Settings (environment): CALLGRIND_N1 (2000), CALLGRIND_N2 (6000), CALLGRIND_KEEP=1 keeps the
# callgrind outputs (for callgrind_annotate), CALLGRIND_ONLY=bare|quarnel, BENCH_METRICS=0 runs
# quarnel without a Prometheus section (default 1: the metrics link records every call; the
# tracing link is in the chain with no Telemetry group: spans made, none sampled). A quick
# look: CALLGRIND_N1=200 CALLGRIND_N2=600. CALLGRIND_YAML adds top-level groups to quarnel's
# configuration (a variant to compare: "Middlewares: {Trace: false}"). CALLGRIND_CALL=auth
# counts Auth of an enabled device instead (one statement; the database seeded as bench/run
# seeds it), quarnel only: the bare server does no database work. Auth runs with
# DB.MaxIdleConns 32 so that the 16 calls in flight keep their connections: with the default
# two, a fifth of the count is opening connections that a burst cannot keep.
# Prints "callgrind_bare_instructions_per_call N" and "callgrind_quarnel_instructions_per_call N".
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${BENCH_BUILD_DIR:-$root/build-release}}
n1=${CALLGRIND_N1:-2000}
n2=${CALLGRIND_N2:-6000}
only=${CALLGRIND_ONLY:-}
. "$root/scripts/testenv/quarnel.sh"
. "$root/bench/lib/h2load.sh"

for tool in valgrind callgrind_control h2load; do
  command -v "$tool" >/dev/null || { echo "callgrind n/a ($tool is missing: scripts/install.sh)"; exit 1; }
done

scratch_begin callgrind "${CALLGRIND_KEEP:-0}"
work=$scratch_work
server_pid=""

echo "building quarnel and baseline_server in $build"
scratch_build "$build" quarnel baseline_server || { echo "callgrind n/a ($scratch_problem)"; exit 1; }

call=${CALLGRIND_CALL:-search_tv}
case $call in
  search_tv) ;;
  auth) only=quarnel ;;
  *) echo "callgrind n/a (CALLGRIND_CALL is search_tv or auth)"; exit 1 ;;
esac

# h2load: CALLS calls on 1 connection with 16 streams; fails unless every call succeeded.
send() {  # PORT CALLS
  local out="$work/h2load-$1-$2.out"
  if [ "$call" = auth ]; then
    h2load_auth "$1" 02:00:00:00:00:2a -n "$2" -c 1 -m 16 >"$out" 2>&1
  else
    h2load_search_tv "$1" -n "$2" -c 1 -m 16 >"$out" 2>&1
  fi
  grep -q "requests: $2 total, $2 started, $2 done, $2 succeeded" "$out" || {
    echo "h2load did not complete $2 calls:" >&2
    grep -E '^requests|^status' "$out" >&2
    return 1
  }
}

# Dumps the server's counters (zeroing them) and prints the instructions since the last dump.
dump_count() {  # TAG
  local before file
  before=$(ls "$work"/callgrind.out.* 2>/dev/null | wc -l)
  callgrind_control -d "$1" "$server_pid" >/dev/null 2>&1 || return 1
  dumped() { [ "$(ls "$work"/callgrind.out.* 2>/dev/null | wc -l)" -gt "$before" ]; }
  wait_for 30 dumped || return 1
  file=$(ls -t "$work"/callgrind.out.* | head -1)
  # The file appears before callgrind has finished writing it; the totals come last.
  wait_for 30 grep -q '^totals:' "$file" || return 1
  awk '$1 == "totals:" { print $2; exit }' "$file"
}

measure() {  # NAME PORT COMMAND...
  local name=$1 port=$2
  shift 2
  rm -f "$work"/callgrind.out.*
  if ! scratch_start --no-banner --timeout 120 --name "the server" "$work/$name.out" "$port" \
    valgrind --tool=callgrind --callgrind-out-file="$work/callgrind.out.%p" "$@"; then
    echo "callgrind_${name}_instructions_per_call n/a (the server did not listen under valgrind)"
    tail -5 "$work/$name.out.err"
    return 1
  fi
  server_pid=$scratch_pid
  local i1="" i2=""
  send "$port" 1000 && dump_count warm >/dev/null && send "$port" "$n1" && i1=$(dump_count n1) &&
    send "$port" "$n2" && i2=$(dump_count n2)
  # Under valgrind the server takes a while to end (callgrind writes its last dump).
  scratch_stop "$server_pid" 30
  server_pid=""
  if [ -z "$i2" ]; then
    echo "callgrind_${name}_instructions_per_call n/a (h2load or callgrind_control failed)"
    return 1
  fi
  [ "${CALLGRIND_KEEP:-0}" = 1 ] && mkdir -p "$work/$name" && mv "$work"/callgrind.out.* "$work/$name/"
  local figure="callgrind_${name}_instructions_per_call" goal=""
  [ "$call" = auth ] && figure="callgrind_${name}_auth_instructions_per_call"
  [ "$figure" = callgrind_quarnel_instructions_per_call ] && goal="goal <= 55000; "
  echo "$figure $(((i2 - i1 + (n2 - n1) / 2) / (n2 - n1)))" \
    " # ${goal}$i1 instructions for $n1 calls, $i2 for $n2"
}

if [ "$only" != quarnel ]; then
  port=$(free_port)
  measure bare "$port" "$build/bench/baseline_server" --listen "127.0.0.1:$port"
fi
if [ "$only" != bare ]; then
  # quarnel connects to its database at start: a MariaDB of the run's own, with the schema.
  seed=()
  [ "$call" = auth ] && seed=("$root/bench/seed.sql")
  if ! scratch_database quarnel_bench "${seed[@]}"; then
    echo "callgrind_quarnel_instructions_per_call n/a ($scratch_problem)"
    exit 1
  fi
  port=$(free_port)
  options=(--name quarnel.bench --port "$port")
  if [ "${BENCH_METRICS:-1}" = 1 ]; then options+=(--metrics-port "$(free_port)"); fi
  if [ -n "${CALLGRIND_YAML:-}" ]; then options+=(--yaml "$CALLGRIND_YAML"); fi
  if [ "$call" = auth ]; then options+=(--max-idle 32); fi
  scratch_config "$work/quarnel.yaml" "${options[@]}"
  measure quarnel "$port" "$build/quarnel/quarnel" -f "$work/quarnel.yaml"
fi
