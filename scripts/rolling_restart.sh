#!/usr/bin/env bash
# scripts/rolling_restart.sh: a rolling restart under load must cost no call and lose no
# acknowledged report.
#
# Starts a MariaDB and an etcd of its own (scripts/testenv), then quarnel instances
# registered under one etcd key, and bench/loadgen --etcd following that key with a steady
# mix of SearchTv, Auth and UpdateTv (one load generator per method, open loop, each UpdateTv
# a new URL). While the load runs, each instance in turn is stopped by SIGTERM (its drain:
# not ready, entry withdrawn, a grace, then the calls in progress and its queued work) and
# started again on the same port, the stops spread evenly over the run. Then the instances
# are stopped the same way, so that all queued work lands, and it prints:
#   restart N ADDRESS ended_ms E serving_ms S   per stop: SIGTERM to the end of the process,
#                                               and to the new process listening
#   calls_made, calls_failed, calls_retried     all load generators together (retried: sent
#                                               to another instance after finding no
#                                               connection; they count once, as made)
#   updates_acknowledged, updates_missing       UpdateTv calls answered OK, and those whose
#                                               URL is not in the table
# It exits non-zero unless no call failed and no acknowledged report is missing (or when the
# set-up fails: a build, a server, a restart that did not end by SIGTERM or did not start).
#
# Settings (environment): ROLLING_DURATION (load seconds, default 30), ROLLING_INSTANCES (3),
# ROLLING_RATE (calls per second of each method, default 100), ROLLING_BUILD_DIR (default
# build), ROLLING_SKIP_BUILD=1 uses the binaries as they are, ROLLING_KEEP=1 keeps the work
# folder. The fault suite runs a short form (fault_rolling_restart_test).
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${ROLLING_BUILD_DIR:-$root/build}
duration=${ROLLING_DURATION:-30}
instances=${ROLLING_INSTANCES:-3}
rate=${ROLLING_RATE:-100}
key=quarnel.rolling
. "$root/scripts/testenv/quarnel.sh"

scratch_begin rolling "${ROLLING_KEEP:-0}"
work=$scratch_work

fail() { echo "rolling restart: $*" >&2; exit 1; }
get() { awk -v k="$2" '$1 == k { print $2; exit }' "$1"; }
now_ms() { echo $((${EPOCHREALTIME//[!0-9]/} / 1000)); }

if [ "${ROLLING_SKIP_BUILD:-0}" != 1 ]; then
  echo "building quarnel and loadgen in $build"
  scratch_build "$build" quarnel loadgen || fail "$scratch_problem"
fi
quarnel=$build/quarnel/quarnel
loadgen=$build/bench/loadgen
if [ ! -x "$quarnel" ] || [ ! -x "$loadgen" ]; then fail "no quarnel or loadgen in $build"; fi

# ---- servers -------------------------------------------------------------------------------------
scratch_database quarnel_rolling || fail "$scratch_problem"
scratch_sql quarnel_rolling -e "INSERT INTO tvs (name, url, address) VALUES
  ('Rolling One', 'http://rolling-seed/1', ''), ('Rolling Two', 'http://rolling-seed/2', '');
  INSERT INTO auth (mac, enable) VALUES ('02:00:00:00:00:01', 1);" ||
  fail "the seed rows could not be written"
scratch_server etcd || fail "$scratch_problem"
etcd_addr=$(scratch_env etcd QUARNEL_ETCD_ADDR)

# ---- instances -----------------------------------------------------------------------------------
declare -a port pid
write_config() {  # N
  local n=$1
  mkdir -p "$work/logs-$n"
  (
    umask 077
    cat >"$work/quarnel-$n.yaml" <<EOF
Name: $key
ListenOn: 127.0.0.1:${port[$n]}
Log:
  Mode: file
  Path: $work/logs-$n
Etcd:
  Hosts: [$etcd_addr]
  Key: $key
DB:
  DataSource: "$scratch_db_user:$scratch_db_password@tcp($scratch_db_addr)/quarnel_rolling?parseTime=true"
  MaxIdleConns: 16
HealthyFilter: []
EOF
  )
}
start_instance() {  # N
  local n=$1
  scratch_start --name "instance $n" "$work/quarnel-$n.out" "${port[$n]}" \
    "$quarnel" -f "$work/quarnel-$n.yaml" || return 1
  pid[n]=$scratch_pid
}
for n in $(seq 1 "$instances"); do
  port[n]=$(free_port) || fail "no free port"
  write_config "$n"
  start_instance "$n" || fail "$scratch_problem"
done
echo "instances $instances registered under $key in etcd $etcd_addr"

# ---- load ----------------------------------------------------------------------------------------
methods=(SearchTv Auth UpdateTv)
load_pid=()
declare -A call=(
  [SearchTv]="SearchTv TvName=Rolling"
  [Auth]="Auth Mac=02:00:00:00:00:01"
  [UpdateTv]="UpdateTv Name=rolling Url=http://rolling/{n}"
)
for m in "${methods[@]}"; do
  extra=()
  if [ "$m" = UpdateTv ]; then extra=(--acked-file "$work/acked"); fi
  # shellcheck disable=SC2086 # the call's words
  "$loadgen" --etcd "$etcd_addr" --etcd-key "$key/" --duration "$duration" --rate "$rate" \
    --concurrency 200 --timeout 5 "${extra[@]}" ${call[$m]} >"$work/load-$m.out" 2>&1 &
  load_pid+=("$!")
  scratch_track "$!"
done
for m in "${methods[@]}"; do
  wait_for 15 grep -q '^running' "$work/load-$m.out" ||
    { cat "$work/load-$m.out"; fail "the $m load did not start"; }
done
load_start=$(now_ms)
echo "load: $rate calls/s of each of ${methods[*]} for $duration s"

# ---- the rolling restart -------------------------------------------------------------------------
# Stop k comes k/(instances+1) of the way through the load.
stop_instance() {  # N; sets ended_ms
  local n=$1 t0 status
  t0=$(now_ms)
  kill -TERM "${pid[$n]}" 2>/dev/null
  wait "${pid[$n]}"
  status=$?
  ended_ms=$(($(now_ms) - t0))
  scratch_stop "${pid[$n]}"
  [ "$status" = 143 ] || fail "instance $n ended with status $status instead of by SIGTERM"
}
for n in $(seq 1 "$instances"); do
  at=$((load_start + n * duration * 1000 / (instances + 1)))
  while [ "$(now_ms)" -lt "$at" ]; do sleep 0.05; done
  t0=$(now_ms)
  stop_instance "$n"
  start_instance "$n" || fail "instance $n did not start again: $scratch_problem"
  echo "restart $n 127.0.0.1:${port[$n]} ended_ms $ended_ms serving_ms $(($(now_ms) - t0))"
done
if [ "$(now_ms)" -ge $((load_start + duration * 1000)) ]; then
  fail "the load ended before the last restart did: raise ROLLING_DURATION"
fi

for p in "${load_pid[@]}"; do wait "$p" || true; done
# All at once: each drain lands its instance's queued work.
for n in $(seq 1 "$instances"); do kill -TERM "${pid[$n]}"; done
for n in $(seq 1 "$instances"); do stop_instance "$n"; done

# ---- figures -------------------------------------------------------------------------------------
made=0 failed=0 retried=0
for m in "${methods[@]}"; do
  out=$work/load-$m.out
  total=$(get "$out" calls_total)
  [ -n "$total" ] || { cat "$out"; fail "the $m load printed no figures"; }
  made=$((made + total))
  failed=$((failed + $(get "$out" calls_failed)))
  retried=$((retried + $(get "$out" calls_retried)))
  echo "$m: $(get "$out" calls_ok) ok of $total, p99 $(get "$out" p99_ms) ms$(grep '^error_code_' "$out" | tr '\n' ' ' | sed 's/^/, /;s/ $//')"
done
LC_ALL=C sort "$work/acked" >"$work/acked.sorted"
scratch_sql quarnel_rolling -e "SELECT SUBSTRING(url, 16) FROM tvs WHERE name = 'rolling'" |
  LC_ALL=C sort >"$work/stored.sorted"
acknowledged=$(wc -l <"$work/acked.sorted")
missing=$(LC_ALL=C comm -23 "$work/acked.sorted" "$work/stored.sorted" | wc -l)

echo "calls_made $made"
echo "calls_failed $failed"
echo "calls_retried $retried"
echo "updates_acknowledged $acknowledged"
echo "updates_missing $missing"
if [ "$failed" != 0 ] || [ "$missing" != 0 ]; then
  fail "calls failed or acknowledged reports are missing"
fi
echo "rolling restart: no call failed, no acknowledged report missing"
