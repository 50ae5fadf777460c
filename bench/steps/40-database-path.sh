# Database path: SearchTv matching a few rows and Auth of an enabled device through quarnel,
# against a direct Connector/C client sending the same statements from as many threads as
# there are calls in flight (1, 2 and 32), the best of $rounds interleaved rounds each. At 1
# and 2 in flight also the ceiling any server on this runtime has there; then Auth at 32 in
# flight once more with DB.MaxIdleConns: 32, against the same direct figure; and, for
# information, both calls at 1 in flight through quarnel with interpolateParams=true in its
# DataSource (one exchange per statement instead of prepare, execute and close), against the
# direct client once more (it prepares). Sourced by bench/run.

step_figures=(db_search_c1_ratio db_search_c1_ceiling db_auth_c1_ratio db_auth_c1_ceiling
  db_search_c2_ratio db_search_c2_ceiling db_auth_c2_ratio db_auth_c2_ceiling
  db_search_c32_ratio db_auth_c32_ratio db_auth_c32_idle32_ratio
  db_search_c1_interpolated_ratio db_auth_c1_interpolated_ratio)
goal db_search_c1_ratio ">= 0.95"
goal db_search_c2_ratio ">= 0.95"
goal db_auth_c1_ratio ">= 0.80"
goal db_auth_c32_idle32_ratio ">= 0.80"

step_run() {
  echo "== database path: SearchTv TvName=$search_text, Auth Mac=$auth_mac (enabled)"
  if [ -n "$db_problem" ]; then
    all_na "$db_problem" "${step_figures[@]}"
    return
  fi
  # The direct client and quarnel both run on the server's core; MariaDB runs there too in
  # both measurements (BENCH_DB_CORE=any lets it float: it then takes the idle core beside
  # the direct client, but shares one with quarnel or the load generator).
  if [ "${BENCH_DB_CORE:-server}" = server ]; then
    pin_database "$server_core" && echo "  MariaDB on core $server_core with the server measured"
  fi
  measure_bare_round_trips
  qpid=""
  if [ -z "$quarnel_problem" ] && ! start_quarnel; then quarnel_problem=$scratch_problem; fi
  local inflight kind
  for inflight in 1 2 32; do
    for kind in search auth; do compare_with_direct "$kind" "$inflight"; done
  done
  if [ -n "$qpid" ]; then scratch_stop "$qpid"; fi
  auth_with_idle_connections
  interpolated_at_one_in_flight
  pin_database "0-$(($(nproc) - 1))"
}

pin_database() {  # CPU_LIST
  taskset -a -p -c "$1" "$scratch_db_pid" >/dev/null
}

# One bare gRPC round trip at 1 and 2 calls in flight: what the runtime alone adds to every
# call of the database path, whose ceiling it sets. Sets bare_rtt_at[N] in ms.
measure_bare_round_trips() {
  declare -gA bare_rtt_at=()
  start_baseline || return 0
  local n
  for n in 1 2; do
    load "$work/rtt-b$n" "$baseline_port" --connections "$n" --concurrency "$n" \
      --warmup "$warmup" --duration "$duration" SearchTv TvName=
    if ok_calls "$work/rtt-b$n"; then bare_rtt_at[$n]=$(get "$work/rtt-b$n" mean_ms); fi
  done
  scratch_stop "$bpid"
}

db_status() { scratch_sql -e "SHOW GLOBAL STATUS LIKE '$1'" | cut -f2; }

# Runs the direct client at IN_FLIGHT threads with STATEMENT into FILE.
direct_run() {  # FILE IN_FLIGHT STATEMENT...
  local out=$1 threads=$2
  shift 2
  QUARNEL_MYSQL_PASSWORD=$scratch_db_password "${on_server_core[@]}" "$direct" \
    --addr "$scratch_db_addr" --user "$scratch_db_user" --database "$db_name" \
    --threads "$threads" --warmup "$warmup" --duration "$duration" "$@" >"$out" 2>&1
}

# Runs the load generator against quarnel into FILE, and into FILE.db the database
# connections opened and the statements prepared meanwhile.
quarnel_db_run() {  # FILE loadgen-args...
  local out=$1 s0 p0
  shift
  s0=$(db_status Connections) p0=$(db_status Com_stmt_prepare)
  load "$out" "$quarnel_port" --warmup "$warmup" --duration "$duration" "$@"
  echo "$(($(db_status Connections) - s0)) $(($(db_status Com_stmt_prepare) - p0))" >"$out.db"
}

# db_KIND_cIN_FLIGHT_ratio and, below 32 in flight, its ceiling; with VARIANT (the running
# quarnel's DataSource differs from the default: "interpolated"), db_KIND_cIN_FLIGHT_VARIANT_ratio
# alone. Sets direct_best (the direct client's best calls/s, empty without one).
compare_with_direct() {  # search|auth IN_FLIGHT [VARIANT]
  local kind=$1 inflight=$2 variant=${3:-} call statement name r direct_runs=() quarnel_runs=()
  local q_best reply label=quarnel direct_label=direct
  local conns=$((inflight < frame_connections ? inflight : frame_connections))
  if [ "$kind" = search ]; then
    call=(SearchTv "TvName=$search_text") statement=(search "$search_text")
  else
    call=(Auth "Mac=$auth_mac") statement=(mac "$auth_mac")
  fi
  name=db_${kind}_c${inflight}${variant:+_$variant}
  if [ "$variant" = interpolated ]; then
    label="quarnel with interpolateParams=true:" direct_label="direct (prepared)"
  fi
  for r in $(seq 1 "$rounds"); do
    direct_run "$work/$name-d-$r" "$inflight" "${statement[@]}"
    direct_runs+=("$work/$name-d-$r")
    if [ -z "$quarnel_problem" ]; then
      quarnel_db_run "$work/$name-q-$r" --connections "$conns" --concurrency "$inflight" \
        --print-reply "${call[@]}"
      quarnel_runs+=("$work/$name-q-$r")
    fi
  done
  direct_best=$(stats_of highest calls_per_sec "${direct_runs[@]}")
  q_best=$(stats_of highest calls_per_sec "${quarnel_runs[@]}")
  if [ -n "$direct_best" ]; then
    echo "  $name direct: $direct_best calls/s ($(get "$work/$name-d-1" rows_per_call) rows per call," \
      "p99 $(get "$work/$name-d-1" p99_ms) ms)"
  fi
  if [ -n "$q_best" ]; then
    local new_conns prepares
    reply=$(grep -m1 '^first_reply' "$work/$name-q-1")
    if [ "$kind" = search ]; then
      reply="$(grep -o 'Tv {' <<<"$reply" | wc -l) entries in the first reply"
    fi
    echo "  $name quarnel: $q_best calls/s (p99 $(get "$work/$name-q-1" p99_ms) ms; ${reply#first_reply })"
    read -r new_conns prepares <"$work/$name-q-1.db"
    echo "    round 1: $new_conns database connections opened," \
      "$("$bench_stats" ratio "$prepares" "$(get "$work/$name-q-1" calls_sent)") prepares per call"
  fi
  if [ -z "$direct_best" ]; then
    na "${name}_ratio" "direct client: $(why_last_failed "${direct_runs[@]}")"
  elif [ -n "$q_best" ]; then
    report "${name}_ratio" "$("$bench_stats" ratio "$q_best" "$direct_best")" \
      "$label $q_best / $direct_label $direct_best calls/s, $inflight in flight"
  else
    na "${name}_ratio" "${quarnel_problem:-quarnel: $(why_last_failed "${quarnel_runs[@]}")}"
  fi
  # Any server on this runtime answers a call in the statement's time plus one gRPC round
  # trip, so with few calls in flight its ratio cannot pass statement / (statement + round
  # trip): the figure to read the ratio against.
  [ "$inflight" != 32 ] && [ -z "$variant" ] || return 0
  local rtt=${bare_rtt_at[$inflight]:-} ceiling ms_per_call
  if [ -n "$direct_best" ] && [ -n "$rtt" ] &&
    read -r ceiling ms_per_call < <("$bench_stats" ceiling "$direct_best" "$inflight" "$rtt"); then
    report "${name}_ceiling" "$ceiling" \
      "direct $ms_per_call ms per call, bare gRPC round trip $rtt ms"
  else
    na "${name}_ceiling" "no direct client or bare round-trip figure"
  fi
}

# Auth at 32 in flight again, with DB.MaxIdleConns: 32: the connections of a burst are kept
# instead of closed beyond the 2 idle ones the default keeps. Against the direct client's
# figure of the comparison just before (direct_best).
auth_with_idle_connections() {
  local conf="$work/quarnel-idle32.yaml" r out runs=() q_best fail=""
  scratch_config "$conf" "${quarnel_options[@]}" --max-idle 32
  if [ -n "$quarnel_problem" ]; then
    fail=$quarnel_problem
  elif start_quarnel "$conf"; then
    for r in $(seq 1 "$rounds"); do
      out="$work/db_auth_c32_idle32-q-$r"
      quarnel_db_run "$out" --connections "$frame_connections" --concurrency 32 Auth "Mac=$auth_mac"
      runs+=("$out")
    done
    scratch_stop "$qpid"
    qpid=""
    q_best=$(stats_of highest calls_per_sec "${runs[@]}")
    if [ -z "$q_best" ]; then fail="quarnel: $(why_last_failed "${runs[@]}")"; fi
  else
    fail=$scratch_problem
  fi
  if [ -n "${q_best:-}" ] && [ -n "$direct_best" ]; then
    echo "  db_auth_c32 quarnel with MaxIdleConns 32: $q_best calls/s;" \
      "database connections opened per round: $(cut -d' ' -f1 "$work"/db_auth_c32_idle32-q-*.db | tr '\n' ' ')"
    report db_auth_c32_idle32_ratio "$("$bench_stats" ratio "$q_best" "$direct_best")" \
      "quarnel with DB.MaxIdleConns 32: $q_best / direct $direct_best calls/s, 32 in flight"
  else
    na db_auth_c32_idle32_ratio "${fail:-no direct client figure}"
  fi
}

# SearchTv and Auth at 1 in flight through quarnel with interpolateParams=true: the values
# escaped into the statement's text on the client, one exchange per statement. Against the
# direct client at 1 in flight (prepare, execute, close, as quarnel by default), measured
# again in rounds interleaved with these: the machine's speed drifts within minutes.
interpolated_at_one_in_flight() {
  local conf="$work/quarnel-interpolated.yaml" kind quarnel_problem=$quarnel_problem
  scratch_config "$conf" "${quarnel_options[@]}" --dsn-params interpolateParams=true
  if [ -z "$quarnel_problem" ] && ! start_quarnel "$conf"; then quarnel_problem=$scratch_problem; fi
  for kind in search auth; do compare_with_direct "$kind" 1 interpolated; done
  if [ -n "$qpid" ]; then
    scratch_stop "$qpid"
    qpid=""
  fi
}
