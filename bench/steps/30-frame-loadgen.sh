# Frame overhead under the load generator: the turns of the step before with bench/loadgen,
# which encodes every request itself, as the generator; also per second of server CPU. The
# loadgen uses nearly its whole core against the bare server, so its ratio reads high: the
# h2load ratio is the one to read. Sourced by bench/run.

step_figures=(frame_baseline_calls_per_sec frame_quarnel_calls_per_sec frame_overhead_ratio
  frame_baseline_calls_per_cpu_sec frame_quarnel_calls_per_cpu_sec frame_overhead_cpu_ratio)

step_run() {
  echo "== frame overhead under the load generator: SearchTv with an empty TvName"
  start_frame_servers "${step_figures[@]}" || return
  echo "  loadgen: $frame_connections connections, $frame_inflight in flight, $pair_duration s runs"
  take_turns loadgen_turn frame loadgen
  stop_frame_servers

  local best q_best ratio lo hi f u b_cpu q_cpu reason
  if ! best=$(stats_of highest calls_per_sec "${base_turns[@]}"); then
    all_na "baseline: $(why_failed "${base_turns[0]}")" "${step_figures[@]}"
    return
  fi
  report frame_baseline_calls_per_sec "$best" "$frame_connections connections, $frame_inflight in flight"
  for f in "${base_turns[@]}"; do
    u=$(get "$f" cpu_util)
    if [ -n "$u" ] && ((10#${u/./} >= 90)); then
      echo "  note: the load generator used $u of its core in ${f##*/}: the baseline's maximum may be the generator's"
    fi
  done
  reason=${quarnel_problem:-quarnel: $(why_last_failed "${quarnel_turns[@]}")}
  q_best=$(stats_of highest calls_per_sec "${quarnel_turns[@]}")
  if [ -n "$q_best" ] && read -r ratio lo hi < <(stats_of pairs calls_per_sec "${turns[@]}"); then
    report frame_quarnel_calls_per_sec "$q_best"
    report frame_overhead_ratio "$ratio" \
      "quarnel / baseline calls/s, median of ${#quarnel_turns[@]} runs against their neighbours ($lo to $hi)"
  else
    all_na "$reason" frame_quarnel_calls_per_sec frame_overhead_ratio
  fi
  b_cpu=$(stats_of highest calls_per_cpu_sec "${base_turns[@]}")
  report frame_baseline_calls_per_cpu_sec "${b_cpu:-n/a}"
  q_cpu=$(stats_of highest calls_per_cpu_sec "${quarnel_turns[@]}")
  if [ -n "$q_best" ] && [ -n "$q_cpu" ] && [ -n "$b_cpu" ] &&
    read -r ratio lo hi < <(stats_of pairs calls_per_cpu_sec "${turns[@]}"); then
    report frame_quarnel_calls_per_cpu_sec "$q_cpu"
    report frame_overhead_cpu_ratio "$ratio" \
      "quarnel / baseline calls per server CPU second, paired the same way ($lo to $hi)"
  else
    if [ -n "$q_best" ]; then reason="no CPU reading of the servers"; fi
    all_na "$reason" frame_quarnel_calls_per_cpu_sec frame_overhead_cpu_ratio
  fi
  if [ -n "$q_best" ]; then
    local in_files on_stdout
    in_files=$(cat "$work"/logs/access.log* 2>/dev/null | grep -c 'pb.QuarnelCenter/SearchTv')
    on_stdout=$(grep -c 'pb.QuarnelCenter/SearchTv' "$qout")
    echo "  per-call info lines: $in_files in the log folder, $on_stdout on quarnel's standard output"
    if [ "$on_stdout" -gt 0 ]; then
      echo "  note: with Log.Mode file the per-call lines belong in the log folder"
    fi
  fi
}
