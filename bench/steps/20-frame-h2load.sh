# Frame overhead under h2load: SearchTv with an empty TvName through quarnel against the bare
# gRPC server, in alternating turns (take_turns), with h2load as the generator so that the
# bare server's maximum is the server's, not the generator's (its CPU share is printed to
# show that). After each quarnel turn, the latency of both servers at a fixed offered load:
# BENCH_OPEN_PERCENT (50) % of the slower of the two maxima just measured, the same rate for
# both (the load generator's open loop). Sourced by bench/run.

step_figures=(h2load_baseline_calls_per_sec h2load_generator_cpu h2load_quarnel_calls_per_sec
  h2load_overhead_ratio frame_offered_rate frame_baseline_p99_ms frame_quarnel_p99_ms
  frame_baseline_p999_ms frame_quarnel_p999_ms frame_p999_gap_ms)
goal h2load_overhead_ratio ">= 0.85"
goal frame_p999_gap_ms "<= 1.0"

step_run() {
  echo "== frame overhead under h2load: SearchTv with an empty TvName"
  if ! command -v h2load >/dev/null; then
    all_na "h2load is missing (nghttp2-client: scripts/install.sh)" "${step_figures[@]}"
    return
  fi
  start_frame_servers "${step_figures[@]}" || return
  echo "  h2load: $frame_connections connections x $frame_streams streams, $pair_duration s runs"
  open_rates=() open_b=() open_q=()
  take_turns h2load_turn h2 h2load open_loop_turn
  stop_frame_servers

  local best g_med g_min g_max q_best ratio rate lo hi
  if ! best=$(stats_of highest calls_per_sec "${base_turns[@]}"); then
    all_na "baseline under h2load: no successful call (see h2-b-0.h2load)" "${step_figures[@]}"
    return
  fi
  read -r g_med g_min g_max < <(stats_of median cpu_util "${base_turns[@]}")
  report h2load_baseline_calls_per_sec "$best" "$frame_connections connections x $frame_streams streams"
  report h2load_generator_cpu "$g_med" \
    "h2load's CPU share of its core against the baseline, median ($g_min to $g_max); under 0.5: the maximum is the server's"
  if q_best=$(stats_of highest calls_per_sec "${quarnel_turns[@]}") &&
    read -r ratio lo hi < <(stats_of pairs calls_per_sec "${turns[@]}"); then
    report h2load_quarnel_calls_per_sec "$q_best"
    report h2load_overhead_ratio "$ratio" \
      "quarnel / baseline calls/s under h2load, median of ${#quarnel_turns[@]} runs against their neighbours ($lo to $hi)"
  else
    all_na "${quarnel_problem:-quarnel: $(why_last_failed "${quarnel_turns[@]}")}" \
      h2load_quarnel_calls_per_sec h2load_overhead_ratio
  fi

  if ((${#open_rates[@]} == 0)); then
    all_na "${quarnel_problem:-no open-loop turn completed on both servers}" frame_offered_rate \
      frame_baseline_p99_ms frame_quarnel_p99_ms frame_baseline_p999_ms frame_quarnel_p999_ms \
      frame_p999_gap_ms
    return
  fi
  read -r rate lo hi < <("$bench_stats" median "${open_rates[@]}")
  local lag
  read -r lag _ < <(stats_of median issue_lag_p99_ms "${open_b[@]}" "${open_q[@]}")
  report frame_offered_rate "$rate" \
    "calls/s open loop, $open_percent% of the slower server's h2load maximum of the turn before, median ($lo to $hi); the generator's issue lag p99 ${lag:-?} ms (a lag far above 1 ms: the rate is beyond the generator)"
  report_latency frame_baseline_p99_ms p99_ms "${open_b[@]}"
  report_latency frame_quarnel_p99_ms p99_ms "${open_q[@]}"
  report_latency frame_baseline_p999_ms p999_ms "${open_b[@]}"
  report_latency frame_quarnel_p999_ms p999_ms "${open_q[@]}"
  local gap
  if gap=$("$bench_stats" difference "${fig_value[frame_quarnel_p999_ms]}" \
    "${fig_value[frame_baseline_p999_ms]}" 2); then
    report frame_p999_gap_ms "$gap" "quarnel's p99.9 less the baseline's, of the medians"
  else
    na frame_p999_gap_ms "no p99.9 of one of the servers"
  fi
}

# After quarnel's turn R: both servers at open_percent % of the slower maximum of that turn and of the
# baseline's turn before it. Adds the rate and the runs to open_rates, open_b and open_q
# when both servers answered.
open_loop_turn() {  # R
  local r=$1 b q slower rate
  b=$(get "$work/h2-b-$r" calls_per_sec) q=$(get "$work/h2-q-$r" calls_per_sec)
  ok_calls "$work/h2-b-$r" && ok_calls "$work/h2-q-$r" || return 0
  slower=${b%.*}
  if ((${q%.*} < slower)); then slower=${q%.*}; fi
  rate=$((slower * open_percent / 100))
  local open=(--connections "$frame_connections" --rate "$rate" --warmup 1
    --duration "$pair_duration" SearchTv TvName=)
  load "$work/open-b-$r" "$baseline_port" "${open[@]}"
  load "$work/open-q-$r" "$quarnel_port" "${open[@]}"
  if ok_calls "$work/open-b-$r" && ok_calls "$work/open-q-$r"; then
    open_rates+=("$rate") open_b+=("$work/open-b-$r") open_q+=("$work/open-q-$r")
  fi
  echo "  open loop at $rate calls/s: baseline $(latency_of "$work/open-b-$r")," \
    "quarnel $(latency_of "$work/open-q-$r")"
}

latency_of() {  # FILE
  echo "p99 $(get "$1" p99_ms) ms p99.9 $(get "$1" p999_ms) ms (issue lag p99 $(get "$1" issue_lag_p99_ms) ms)"
}

# The median of KEY over the open-loop runs given.
report_latency() {  # NAME KEY FILE...
  local name=$1 key=$2 median lo hi
  shift 2
  read -r median lo hi < <(stats_of median "$key" "$@")
  report "$name" "$median" "median of ${#open_rates[@]} turns ($lo to $hi)"
}
