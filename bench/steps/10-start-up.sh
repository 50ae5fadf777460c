# Start-up: the time from process start to the banner, with the database up, and the
# resident size once the process idles, each the median of $starts starts. Sourced by
# bench/run.

step_figures=(start_to_banner_ms idle_rss_mb)

step_run() {
  echo "== start-up"
  local banners=() rss=() i
  if [ -z "$quarnel_problem" ]; then
    for i in $(seq 1 "$starts"); do
      if ! start_quarnel; then
        quarnel_problem=$scratch_problem
        break
      fi
      sleep 1
      if ! kill -0 "$qpid" 2>/dev/null; then
        quarnel_problem="quarnel ended within a second of its start: $(head -c 200 "$qout.err" | tr '\n' ' ')"
        scratch_stop "$qpid"
        break
      fi
      banners+=("$scratch_banner_ms")
      rss+=("$(rss_mb "$qpid" VmRSS)")
      scratch_stop "$qpid"
    done
  fi
  if [ -n "$quarnel_problem" ]; then
    all_na "$quarnel_problem" "${step_figures[@]}"
    return
  fi
  report start_to_banner_ms "$(median_of "${banners[@]}")" "median of $starts starts: ${banners[*]}"
  report idle_rss_mb "$(median_of "${rss[@]}")" "VmRSS 1 s after the banner, median of $starts"
}
