#!/usr/bin/env bash
# scripts/soak.sh: a sustained mixed load against quarnel, to see that nothing accumulates.
#
# Starts quarnel over a MariaDB of its own seeded like bench/run (scripts/testenv/quarnel.sh),
# with file logging, the metrics agent and tracing on (every call sampled, spans exported by
# the file exporter to /dev/null). It first measures the maximum of the three
# methods sent together (closed loop, bench/loadgen), then offers 80% of each method's share
# of that maximum on a fixed schedule (open loop) until 60 s have passed after the first
# per-minute statistics report of the soak (UpdateTv's maximum is the rate at which its
# database work lands, not the rate of its immediate answers). It prints:
#   - calls by status per method, and whether any status other than OK came back;
#   - RSS at the first statistics report and at the end, and the growth between (< 10%);
#   - descriptors at the start, at that report, at the end (no more than 16 above the
#     report: the same load holds about as many connections) and once the load has ended and
#     its work landed (idle database connections aside, no more than 8 above the start:
#     nothing leaked);
#   - the UpdateTv work still waiting or running at the end (from the metrics).
# Exits non-zero when a check fails. Not part of the test command: it takes about 3 minutes.
#
# Settings (environment): SOAK_BUILD_DIR (default build), SOAK_PROBE (5 s per maximum
# measurement), SOAK_SHARE (0.8), SOAK_AFTER_REPORT (60 s), SOAK_KEEP=1 keeps the work folder.
# A short form, to see that it runs: SOAK_PROBE=2 SOAK_AFTER_REPORT=5 (about 80 s: the first
# statistics report comes a minute after the first call).
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${SOAK_BUILD_DIR:-$root/build}
probe=${SOAK_PROBE:-5}
share=${SOAK_SHARE:-0.8}
after_report=${SOAK_AFTER_REPORT:-60}
. "$root/scripts/testenv/quarnel.sh"

scratch_begin soak "${SOAK_KEEP:-0}"
work=$scratch_work

fail() { echo "soak: $*" >&2; exit 1; }
get() { awk -v k="$2" '$1 == k { print $2; exit }' "$1"; }
rss_kb() { awk '$1 == "VmRSS:" { print $2 }' "/proc/$1/status"; }
fds() { ls "/proc/$1/fd" | wc -l; }

echo "building quarnel and loadgen in $build"
scratch_build "$build" quarnel loadgen || fail "the build failed"
loadgen=$build/bench/loadgen

# ---- database and quarnel -----------------------------------------------------------------------
scratch_database quarnel_soak "$root/bench/seed.sql" || fail "$scratch_problem"
port=$(free_port)
metrics_port=$(free_port)
# Enough idle connections for the soak's concurrency, so that connections are not opened and
# closed per statement (the default keeps 2).
max_idle=32
scratch_config "$work/quarnel.yaml" --name quarnel.soak --port "$port" --max-idle "$max_idle" \
  --metrics-port "$metrics_port" --trace
scratch_start "$work/quarnel.out" "$port" "$build/quarnel/quarnel" -f "$work/quarnel.yaml" ||
  { cat "$work/quarnel.out.err"; fail "quarnel did not start: $scratch_problem"; }
qpid=$scratch_pid
sleep 1
fds_start=$(fds "$qpid")
rss_start=$(rss_kb "$qpid")
echo "quarnel pid $qpid on 127.0.0.1:$port: rss ${rss_start} kB, $fds_start fds"

methods=(SearchTv Auth UpdateTv)
# UpdateTv changes the URL of one existing entry: the catalogue keeps its size, so the load
# is the same at the end as at the start. (Entries added by every call would grow the table
# that each SearchTv scans, and no rate measured at the start would stay sustainable.)
declare -A call=(
  [SearchTv]="SearchTv TvName=Arena"
  [Auth]="Auth Mac=02:00:00:00:00:2a"
  [UpdateTv]="UpdateTv ID=1 Name=soak Url=http://soak/{n}"
)

waiting_work() {
  curl -s "http://127.0.0.1:$metrics_port/metrics" |
    awk '/^quarnel_updatetv_effects_(waiting|running)/ { s += $2 } END { print s + 0 }'
}
no_waiting_work() { [ "$(waiting_work)" = 0 ]; }

# ---- the maximum: the three methods together, closed loop -------------------------------------
# UpdateTv is answered before its database work is done, so its maximum is the rate at which
# that work lands while the other methods run too: its calls less the work still waiting when
# the load ends, over the load's time. (Counting until the queue is empty would include a
# drain with the database to itself, a rate the mixed load cannot sustain.)
echo "measuring the maximum: the three methods together for ${probe} s"
pids=()
t_probe=$(date +%s.%N)
for m in "${methods[@]}"; do
  # shellcheck disable=SC2086
  "$loadgen" --target "127.0.0.1:$port" --connections 2 --concurrency 16 --duration "$probe" \
    ${call[$m]} >"$work/max-$m" 2>&1 &
  pids+=($!)
  scratch_track $!
done
wait "${pids[@]}"
t_landed=$(date +%s.%N)
left=$(waiting_work)
wait_for 300 no_waiting_work || fail "UpdateTv work still waiting: $(waiting_work)"
declare -A rate
total=0
for m in "${methods[@]}"; do
  r=$(get "$work/max-$m" calls_per_sec)
  [ -n "$r" ] || { cat "$work/max-$m"; fail "no maximum measured for $m"; }
  if [ "$m" = UpdateTv ]; then
    landed=$(awk -v n="$(get "$work/max-$m" calls_ok)" -v w="$left" -v a="$t_probe" \
      -v b="$t_landed" 'BEGIN { printf "%.1f", (n - w) / (b - a) }')
    echo "  UpdateTv answered $r calls/s; its work landed at $landed/s"
    r=$(awk -v a="$r" -v b="$landed" 'BEGIN { print (b < a ? b : a) }')
  fi
  rate[$m]=$(awk -v r="$r" -v s="$share" 'BEGIN { printf "%d", r * s }')
  total=$(awk -v a="$total" -v b="$r" 'BEGIN { print a + b }')
  echo "  $m: $r calls/s; soak rate ${rate[$m]}/s"
done
echo "  together: $total calls/s"

# ---- the soak ----------------------------------------------------------------------------------
stat_log=$work/logs/stat.log
reports_before=$(grep -c 'qps:' "$stat_log" 2>/dev/null)
reports_before=${reports_before:-0}
duration=$((60 + after_report + 10))  # the first report comes within 60 s
echo "soaking: ${duration} s at most, until ${after_report} s after the first statistics report"
t0=$(date +%s)
pids=()
for m in "${methods[@]}"; do
  # shellcheck disable=SC2086
  "$loadgen" --target "127.0.0.1:$port" --connections 2 --rate "${rate[$m]}" \
    --duration "$duration" ${call[$m]} >"$work/soak-$m" 2>&1 &
  pids+=($!)
  scratch_track $!
done
rss_report="" t_report=""
while :; do
  sleep 1
  alive=0
  for p in "${pids[@]}"; do kill -0 "$p" 2>/dev/null && alive=1; done
  ((alive)) || break
  kill -0 "$qpid" 2>/dev/null || fail "quarnel ended during the soak"
  rss_now=$(rss_kb "$qpid")
  if [ -z "$rss_report" ]; then
    n=$(grep -c 'qps:' "$stat_log" 2>/dev/null)
    if [ "${n:-0}" -gt "$reports_before" ]; then
      rss_report=$rss_now
      fds_report=$(fds "$qpid")
      t_report=$(date +%s)
      echo "  first statistics report $((t_report - t0)) s into the soak: rss ${rss_report} kB"
      grep 'qps:' "$stat_log" | tail -1 | sed 's/^/    /'
    fi
  fi
  rss_end=$rss_now
  fds_end=$(fds "$qpid")
  if [ -n "$t_report" ] && [ $(($(date +%s) - t_report)) -ge "$after_report" ]; then break; fi
done
for p in "${pids[@]}"; do kill -INT "$p" 2>/dev/null; done
wait "${pids[@]}" 2>/dev/null
[ -n "$rss_report" ] || fail "no statistics report came during the soak"
# Once the load is gone and its work has landed, the connections opened for it are closed
# again (a handle keeps at most 2 idle): what stays open beyond the start is a leak.
wait_for 60 no_waiting_work
sleep 2
fds_settled=$(fds "$qpid")

# ---- figures -----------------------------------------------------------------------------------
status=0
echo
echo "calls by status (code count):"
for m in "${methods[@]}"; do
  f=$work/soak-$m
  codes=$(awk '/^code_/ { sub("code_", "", $1); printf "%s%s:%s", sep, $1, $2; sep=" " }' "$f")
  echo "  $m: sent $(get "$f" calls_total), $codes, p99 $(get "$f" p99_ms) ms"
  if grep -q '^error_code_' "$f" || grep '^code_' "$f" | grep -vq '^code_0 '; then
    echo "    unexpected: $(grep '^error_code_' "$f" | head -3 | tr '\n' ' ')"
    status=1
  fi
done
growth=$(awk -v a="$rss_report" -v b="$rss_end" 'BEGIN { printf "%.1f", (b - a) * 100 / a }')
echo "rss: start ${rss_start} kB, at the first report ${rss_report} kB, end ${rss_end} kB: growth ${growth}%"
echo "fds: start $fds_start, at the first report $fds_report, end $fds_end (database connections of the load), $fds_settled once the load had ended"
echo "UpdateTv work waiting or running at the end: $(waiting_work)"
awk -v g="$growth" 'BEGIN { exit !(g < 10) }' || { echo "soak: RSS grew by ${growth}% (limit 10%)"; status=1; }
[ "$fds_end" -le $((fds_report + 16)) ] ||
  { echo "soak: fds grew under the same load from $fds_report to $fds_end"; status=1; }
# Idle database connections stay open by design (MaxIdleConns below, for each of the two
# store handles); everything else must be back to what it was at the start.
peers=$(ss -tnp 2>/dev/null | awk -v p="pid=$qpid," 'index($0, p) { print $5 }')
db_idle=$(grep -cxF "$scratch_db_addr" <<<"$peers")
echo "  of those, $db_idle idle database connections (at most $((2 * max_idle)) kept)"
if [ "$db_idle" -gt $((2 * max_idle)) ] || [ $((fds_settled - db_idle)) -gt $((fds_start + 8)) ]; then
  echo "soak: descriptors stayed open after the load (start $fds_start); TCP peers of them:"
  sort <<<"$peers" | uniq -c | sort -rn | head -5 | sed 's/^/    /'
  status=1
fi
if [ -s "$work/quarnel.err" ]; then
  echo "quarnel's standard error:"
  head -5 "$work/quarnel.err"
fi
exit $status
