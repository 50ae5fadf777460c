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
#   bash bench/callgrind.sh [BUILD_DIR]     # default build-release; quarnel and
#                                           # baseline_server must be built there
# Settings (environment): CALLGRIND_N1 (2000), CALLGRIND_N2 (6000), CALLGRIND_KEEP=1 keeps the
# callgrind outputs (for callgrind_annotate), CALLGRIND_ONLY=bare|quarnel, BENCH_METRICS=0 runs
# quarnel without a Prometheus section (default 1: the metrics link records every call; the
# tracing link is in the chain with no Telemetry group: spans made, none sampled).
# Prints "callgrind_bare_instructions_per_call N" and "callgrind_quarnel_instructions_per_call N".
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${BENCH_BUILD_DIR:-$root/build-release}}
n1=${CALLGRIND_N1:-2000}
n2=${CALLGRIND_N2:-6000}
only=${CALLGRIND_ONLY:-}
. "$root/scripts/testenv/common.sh"

for tool in valgrind callgrind_control h2load; do
  command -v "$tool" >/dev/null || { echo "callgrind n/a ($tool is missing: scripts/install.sh)"; exit 1; }
done

work=$(mktemp -d /tmp/quarnel-callgrind.XXXXXX)
server_pid=""
mariadb_started=0
cleanup() {
  if ((mariadb_started)); then "$root/scripts/testenv/mariadb.sh" stop "$work/mariadb" >/dev/null 2>&1; fi
  if [ -n "$server_pid" ] && kill -0 "$server_pid" 2>/dev/null; then
    kill -TERM "$server_pid" 2>/dev/null
    for _ in $(seq 1 100); do kill -0 "$server_pid" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$server_pid" 2>/dev/null && kill -KILL "$server_pid" 2>/dev/null
  fi
  if [ "${CALLGRIND_KEEP:-0}" = 1 ]; then echo "callgrind outputs kept in $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The pre-encoded request: the gRPC prefix (not compressed, length 0) of an empty SearchTvReq.
printf '\0\0\0\0\0' >"$work/search_tv_empty.bin"

listens() { ss -Htlnp "sport = :$2" 2>/dev/null | grep -q "pid=$1,"; }
# Listening, or gone (no point in waiting longer).
listens_or_ended() { listens "$1" "$2" || ! kill -0 "$1" 2>/dev/null; }

# h2load: CALLS calls on 1 connection with 16 streams; fails unless every call succeeded.
send() {  # PORT CALLS
  local out="$work/h2load-$1-$2.out"
  h2load -n "$2" -c 1 -m 16 -d "$work/search_tv_empty.bin" -H 'content-type: application/grpc' \
    -H 'te: trailers' "http://127.0.0.1:$1/pb.QuarnelCenter/SearchTv" >"$out" 2>&1
  grep -q "requests: $2 total, $2 started, $2 done, $2 succeeded" "$out" || {
    echo "h2load did not complete $2 calls:" >&2
    grep -E '^requests|^status' "$out" >&2
    return 1
  }
}

# Dumps the server's counters (zeroing them) and prints the instructions since the last dump.
dump_count() {  # TAG
  local before after
  before=$(ls "$work"/callgrind.out.* 2>/dev/null | wc -l)
  callgrind_control -d "$1" "$server_pid" >/dev/null 2>&1 || return 1
  for _ in $(seq 1 300); do
    after=$(ls "$work"/callgrind.out.* 2>/dev/null | wc -l)
    [ "$after" -gt "$before" ] && break
    sleep 0.1
  done
  sleep 0.5
  local file
  file=$(ls -t "$work"/callgrind.out.* | head -1)
  awk '$1 == "summary:" || $1 == "totals:" { print $2; exit }' "$file"
}

measure() {  # NAME PORT COMMAND...
  local name=$1 port=$2
  shift 2
  rm -f "$work"/callgrind.out.*
  valgrind --tool=callgrind --callgrind-out-file="$work/callgrind.out.%p" "$@" \
    >"$work/$name.out" 2>"$work/$name.err" &
  server_pid=$!
  wait_for 120 listens_or_ended "$server_pid" "$port"
  if ! listens "$server_pid" "$port"; then
    echo "callgrind_${name}_instructions_per_call n/a (the server did not listen under valgrind)"
    tail -5 "$work/$name.err"
    return 1
  fi
  send "$port" 1000 || return 1
  dump_count warm >/dev/null || { echo "callgrind_control failed" >&2; return 1; }
  local i1 i2
  send "$port" "$n1" || return 1
  i1=$(dump_count "n1")
  send "$port" "$n2" || return 1
  i2=$(dump_count "n2")
  kill -TERM "$server_pid" 2>/dev/null
  for _ in $(seq 1 300); do kill -0 "$server_pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$server_pid" 2>/dev/null && kill -KILL "$server_pid" 2>/dev/null
  wait "$server_pid" 2>/dev/null
  server_pid=""
  [ "${CALLGRIND_KEEP:-0}" = 1 ] && mkdir -p "$work/$name" && mv "$work"/callgrind.out.* "$work/$name/"
  echo "callgrind_${name}_instructions_per_call $(awk -v a="$i1" -v b="$i2" -v n1="$n1" -v n2="$n2" \
    'BEGIN { printf "%.0f", (b - a) / (n2 - n1) }')  # ($i1 instructions for $n1 calls, $i2 for $n2)"
}

if [ "$only" != quarnel ]; then
  port=$(free_port)
  measure bare "$port" "$build/bench/baseline_server" --listen "127.0.0.1:$port"
fi
if [ "$only" != bare ]; then
  # quarnel connects to its database at start: a MariaDB of the run's own, with the schema.
  if ! "$root/scripts/testenv/mariadb.sh" start "$work/mariadb" >"$work/mariadb.env" 2>"$work/mariadb.err"; then
    echo "callgrind_quarnel_instructions_per_call n/a (MariaDB did not start)"
    exit 1
  fi
  mariadb_started=1
  db_addr=$(sed -n 's/^QUARNEL_MYSQL_ADDR=//p' "$work/mariadb.env")
  db_user=$(sed -n 's/^QUARNEL_MYSQL_USER=//p' "$work/mariadb.env")
  db_password=$(sed -n 's/^QUARNEL_MYSQL_PASSWORD=//p' "$work/mariadb.env")
  sql() { mariadb --no-defaults --socket="$work/mariadb/mysql.sock" -uroot -N -B "$@"; }
  sql -e "CREATE DATABASE quarnel_bench CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci" &&
    sql quarnel_bench <"$root/etc/schema.sql" || exit 1
  port=$(free_port)
  mkdir -p "$work/logs"
  cat >"$work/quarnel.yaml" <<YAML
Name: quarnel.bench
ListenOn: 127.0.0.1:$port
Log:
  Mode: file
  Path: $work/logs
DB:
  DataSource: "$db_user:$db_password@tcp($db_addr)/quarnel_bench?parseTime=true"
HealthyFilter: []
YAML
  if [ "${BENCH_METRICS:-1}" = 1 ]; then
    printf 'Prometheus:\n  Host: 127.0.0.1\n  Port: %s\n' "$(free_port)" >>"$work/quarnel.yaml"
  fi
  measure quarnel "$port" "$build/quarnel/quarnel" -f "$work/quarnel.yaml"
fi
