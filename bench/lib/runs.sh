# The servers and clients of bench/run's steps. Sourced by bench/run, after
# scripts/testenv/quarnel.sh, bench/lib/figures.sh and bench/lib/h2load.sh; reads the
# driver's settings and paths.

# Starts quarnel on the server core with CONF (default: the run's configuration). Sets qpid
# and qout (its standard output; standard error in qout.err), or returns 1 with the reason
# in scratch_problem.
quarnel_runs=0
start_quarnel() {  # [CONF]
  quarnel_runs=$((quarnel_runs + 1))
  qout="$work/quarnel-$quarnel_runs.out"
  qpid=""
  scratch_start "$qout" "$quarnel_port" "${on_server_core[@]}" "$quarnel" \
    -f "${1:-$quarnel_conf}" || return 1
  qpid=$scratch_pid
}

# Starts the bare gRPC server on the server core. Sets bpid, or returns 1 after printing
# its output.
baseline_runs=0
start_baseline() {
  baseline_runs=$((baseline_runs + 1))
  local out="$work/baseline-$baseline_runs.out"
  bpid=""
  if ! scratch_start --no-banner --timeout 10 --name "the baseline server" "$out" \
    "$baseline_port" "${on_server_core[@]}" "$baseline" --listen "127.0.0.1:$baseline_port"; then
    cat "$out" "$out.err"
    return 1
  fi
  bpid=$scratch_pid
}

# The frame overhead's servers, both warmed up: the baseline (bpid) and, unless
# quarnel_problem says why not, quarnel (qpid); it records why quarnel did not start there.
# Returns 1, with every figure of FIGURES n/a, when the baseline did not start.
start_frame_servers() {  # FIGURES...
  qpid="" bpid=""
  if [ -z "$quarnel_problem" ] && ! start_quarnel; then quarnel_problem=$scratch_problem; fi
  if ! start_baseline; then
    all_na "the baseline server did not start" "$@"
    stop_frame_servers
    return 1
  fi
  local warm=(--connections "$frame_connections" --concurrency "$frame_inflight"
    --duration "$warmup" SearchTv TvName=)
  load "$work/warm-b-$baseline_runs" "$baseline_port" "${warm[@]}"
  if [ -z "$quarnel_problem" ]; then load "$work/warm-q-$quarnel_runs" "$quarnel_port" "${warm[@]}"; fi
}

stop_frame_servers() {
  if [ -n "$bpid" ]; then scratch_stop "$bpid"; fi
  if [ -n "$qpid" ]; then scratch_stop "$qpid"; fi
  bpid="" qpid=""
}

# Milliseconds of CPU time (user and system) used so far by process PID.
cpu_ms() {  # PID
  local stat fields
  { stat=$(<"/proc/$1/stat"); } 2>/dev/null || return 1
  read -ra fields <<<"${stat##*) }"  # after the command name, which may hold spaces
  echo $(((fields[11] + fields[12]) * 1000 / $(getconf CLK_TCK)))
}

# Runs the load generator on the client core against PORT; its figures in FILE.
load() {  # FILE PORT loadgen-args...
  local out=$1 port=$2
  shift 2
  "${on_client_core[@]}" "$loadgen" --target "127.0.0.1:$port" "${auth_metadata[@]}" "$@" \
    >"$out" 2>&1
}

# Runs CLIENT... (a function writing FILE) and adds to FILE the CPU share of server PID over
# the run (server_cpu) and, with it, its calls per CPU second (calls_per_cpu_sec): what the
# server could do with a whole core, whatever else the machine was running at the time.
with_server_cpu() {  # FILE PID CLIENT...
  local out=$1 pid=$2 c0 c1 t0 t1 cpu per_cpu
  shift 2
  c0=$(cpu_ms "$pid")
  t0=$(date +%s%N)
  "$@"
  t1=$(date +%s%N)
  c1=$(cpu_ms "$pid")
  [ -n "$c0" ] && [ -n "$c1" ] || return 0
  cpu=$("$bench_stats" ratio "$((c1 - c0))" "$(((t1 - t0) / 1000000))") || return 0
  echo "server_cpu $cpu" >>"$out"
  if per_cpu=$("$bench_stats" ratio "$(get "$out" calls_per_sec)" "$cpu" 0); then
    echo "calls_per_cpu_sec $per_cpu" >>"$out"
  fi
}

# The frame overhead's closed-loop run with the load generator: FILE, server PORT and PID.
loadgen_turn() {  # FILE PORT PID
  with_server_cpu "$1" "$3" load "$1" "$2" --connections "$frame_connections" \
    --concurrency "$frame_inflight" --warmup 1 --duration "$pair_duration" SearchTv TvName=
}

# The same with h2load on the client core: $frame_connections connections x $frame_streams
# streams for $pair_duration s after a 1 s warm-up. FILE gets h2load's figures in the load
# generator's form (cpu_util: h2load's CPU share of its core over the run and its warm-up),
# h2load's own output goes to FILE.h2load.
h2load_turn() {  # FILE PORT PID
  with_server_cpu "$1" "$3" h2load_run "$1" "$2"
}
h2load_run() {  # FILE PORT
  local out=$1
  # `times` prints the CPU time of the subshell's children: h2load's (nice and taskset exec it).
  (
    h2load_search_tv "$2" -t 1 -c "$frame_connections" -m "$frame_streams" --warm-up-time 1 \
      -D "$pair_duration" >"$out.h2load" 2>&1
    times >"$out.times"
  )
  "$bench_stats" h2load "$out.h2load" "$out.times" "$((pair_duration + 1))" >"$out"
}

# The frame overhead's turns: baseline, quarnel, baseline, ..., baseline, with $pairs quarnel
# runs, so that the machine's speed, which drifts over minutes, touches both servers alike.
# Each run is TURN FILE PORT PID, into $work/PREFIX-b-R and $work/PREFIX-q-R, with a line of
# progress naming GENERATOR; after each quarnel run, AFTER R when given. Sets turns (every
# run in order, an empty name where quarnel could not run), base_turns and quarnel_turns.
take_turns() {  # TURN PREFIX GENERATOR [AFTER]
  local turn=$1 prefix=$2 generator=$3 after=${4:-} r f
  turns=() base_turns=() quarnel_turns=()
  for r in $(seq 0 "$pairs"); do
    f="$work/$prefix-b-$r"
    "$turn" "$f" "$baseline_port" "$bpid"
    turns+=("$f") base_turns+=("$f")
    progress "$generator baseline:" "$f" "$generator"
    [ "$r" -lt "$pairs" ] || break
    f=""
    if [ -z "$quarnel_problem" ]; then
      f="$work/$prefix-q-$r"
      "$turn" "$f" "$quarnel_port" "$qpid"
      progress "$generator quarnel: " "$f" "$generator"
      quarnel_turns+=("$f")
    fi
    turns+=("$f")
    if [ -n "$f" ] && [ -n "$after" ]; then "$after" "$r"; fi
  done
}

progress() {  # LABEL FILE GENERATOR
  ok_calls "$2" || return 0
  echo "  $1 $(get "$2" calls_per_sec) calls/s, server cpu $(get "$2" server_cpu)," \
    "$3 cpu $(get "$2" cpu_util)"
}

# Resident size of process PID in MB: KEY is VmRSS (now) or VmHWM (the peak).
rss_mb() {  # PID KEY
  local k v _
  while read -r k v _; do
    if [ "$k" = "$2:" ]; then
      "$bench_stats" ratio "$v" 1024 1
      return
    fi
  done <"/proc/$1/status"
}
