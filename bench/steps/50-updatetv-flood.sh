# UpdateTv flood: $flood_calls reports of new URLs as fast as they can be sent; the time from
# the first call until every new row is in the table (the replies come at once, the rows
# follow), and quarnel's peak resident size. Sourced by bench/run.

step_figures=(flood_effects_sec flood_peak_rss_mb)

step_run() {
  echo "== UpdateTv flood: $flood_calls new URLs"
  if [ -n "$quarnel_problem" ]; then
    all_na "$quarnel_problem" "${step_figures[@]}"
    return
  fi
  if ! start_quarnel; then
    all_na "$scratch_problem" "${step_figures[@]}"
    return
  fi
  local out="$work/flood" t0 t_sent t_done="" sent_ok rows=0 deadline
  t0=$(date +%s%N)
  load "$out" "$quarnel_port" --connections "$frame_connections" --concurrency "$frame_inflight" \
    --calls "$flood_calls" UpdateTv ID=0 'Name=flood {n}' 'Url=http://bench-flood/{n}' Fail=true
  t_sent=$(date +%s%N)
  if ! ok_calls "$out"; then
    all_na "quarnel: $(why_failed "$out")" "${step_figures[@]}"
    scratch_stop "$qpid"
    return
  fi
  sent_ok=$(get "$out" calls_ok)
  echo "  $sent_ok replies with code 0 in $(seconds_since "$t0" "$t_sent") s" \
    "($(get "$out" calls_per_sec) calls/s)"
  deadline=$(($(date +%s) + flood_timeout))
  while [ "$(date +%s)" -le "$deadline" ]; do
    rows=$(flood_rows)
    if [ "${rows:-0}" -ge "$sent_ok" ]; then
      t_done=$(date +%s%N)
      break
    fi
    kill -0 "$qpid" 2>/dev/null || break
    sleep 0.1
  done
  if [ -n "$t_done" ]; then
    report flood_effects_sec "$(seconds_since "$t0" "$t_done")" "first call to all $sent_ok rows in tvs"
  elif kill -0 "$qpid" 2>/dev/null; then
    na flood_effects_sec "only ${rows:-0} of $sent_ok rows after ${flood_timeout} s"
  else
    na flood_effects_sec "quarnel ended with ${rows:-0} of $sent_ok rows in the table"
  fi
  if kill -0 "$qpid" 2>/dev/null; then
    report flood_peak_rss_mb "$(rss_mb "$qpid" VmHWM)" "VmHWM; VmRSS afterwards $(rss_mb "$qpid" VmRSS) MB"
  else
    na flood_peak_rss_mb "quarnel ended during the flood"
  fi
  scratch_stop "$qpid"
}

flood_rows() {
  scratch_sql "$db_name" -e "SELECT COUNT(*) FROM tvs WHERE url LIKE 'http://bench-flood/%'" 2>/dev/null
}

seconds_since() {  # T0_NS T1_NS
  "$bench_stats" ratio "$(($2 - $1))" 1000000000
}
