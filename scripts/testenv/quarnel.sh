# A quarnel over a scratch database, for the scripts that measure the real binary (bench/run,
# bench/callgrind.sh, scripts/soak.sh). Sourced, not run:
#
#   . scripts/testenv/quarnel.sh
#   scratch_begin NAME KEEP           a work folder /tmp/quarnel-NAME.XXXXXX ($scratch_work);
#                                     at exit everything started here is stopped and the
#                                     folder removed (kept, and named, when KEEP is 1)
#   scratch_build [--jobs N] DIR TARGET...
#                                     builds the targets in DIR (a folder not configured yet
#                                     is configured for Release; one that is keeps its type)
#   scratch_server KIND [ARGS...]     starts scripts/testenv/KIND.sh into the work folder
#                                     (stopped at exit); its KEY=VALUE lines in KIND.env,
#                                     read with scratch_env KIND KEY
#   scratch_database NAME [SQL...]    a MariaDB of the run's own with database NAME made from
#                                     etc/schema.sql and the SQL files; sets scratch_db_addr,
#                                     scratch_db_user, scratch_db_password, scratch_db_pid
#                                     and scratch_db_load_ms (the making and loading)
#   scratch_sql [mariadb ARGS...]     the scratch database as root, over its socket
#   scratch_config FILE --port P [--name N] [--max-idle N] [--dsn-params K=V&...]
#                  [--metrics-port P] [--trace]
#                  [--yaml TEXT]      a configuration for that database (readable by the
#                                     owner only: it holds the password); logs in
#                                     $scratch_work/logs; --yaml adds top-level groups
#   scratch_start [--no-banner] [--timeout S] [--name NAME] OUT PORT COMMAND...
#                                     starts COMMAND (stdout in OUT, stderr in OUT.err) and
#                                     waits for quarnel's banner (not with --no-banner), then
#                                     for the process to listen on PORT (S seconds each,
#                                     default 30); sets scratch_pid and scratch_banner_ms
#                                     (launch to banner), or stops it and returns 1 with the
#                                     reason in scratch_problem, naming the server NAME
#                                     (default quarnel)
#   scratch_stop PID [SECONDS]        stops a process started here, by its PID
#   scratch_track PID                 stops PID at exit too (a client started in the
#                                     background by the caller)
#
# Every failure returns 1 with the reason in scratch_problem, for a caller that reports it
# and goes on. A COMMAND may start with programs that replace themselves with the next (nice,
# taskset, valgrind), so that the PID recorded is the server's.
#
# Why here: these are throw-away servers like the others in scripts/testenv, and the PID,
# the timing and the cleanup belong to the calling shell, hence functions, not a command.

scratch_testenv=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
scratch_root=$(cd "$scratch_testenv/../.." && pwd)
. "$scratch_testenv/common.sh"

scratch_work=""
scratch_keep=0
scratch_pids=()
scratch_servers=()
scratch_problem=""
scratch_pid=""
scratch_banner_ms=""
scratch_banner_text="Starting rpc server at"

scratch_begin() {  # NAME KEEP
  scratch_work=$(mktemp -d "/tmp/quarnel-$1.XXXXXX")
  scratch_keep=${2:-0}
  trap scratch_cleanup EXIT
  trap 'exit 130' INT TERM
}

scratch_cleanup() {
  local pid kind
  for pid in "${scratch_pids[@]}"; do scratch_stop "$pid"; done
  for kind in "${scratch_servers[@]}"; do
    bash "$scratch_testenv/$kind.sh" stop "$scratch_work/$kind" >/dev/null 2>&1
  done
  if [ "$scratch_keep" = 1 ]; then
    echo "work folder kept: $scratch_work"
  else
    rm -rf "$scratch_work"
  fi
}

scratch_build() {  # [--jobs N] DIR TARGET...
  local jobs=2
  if [ "$1" = --jobs ]; then jobs=$2; shift 2; fi
  local dir=$1 log
  shift
  log="$scratch_work/build-$1.log"
  local type=()
  [ -f "$dir/CMakeCache.txt" ] || type=(-DCMAKE_BUILD_TYPE=Release)
  if ! cmake -S "$scratch_root" -B "$dir" "${type[@]}" >"$log" 2>&1; then
    tail -20 "$log"
    scratch_problem="the tree does not configure"
    return 1
  fi
  if ! cmake --build "$dir" --target "$@" -j "$jobs" >>"$log" 2>&1; then
    tail -20 "$log"
    local verb=does
    if (($# > 1)); then verb="do"; fi
    scratch_problem="$* $verb not build"
    return 1
  fi
}

scratch_server() {  # KIND [ARGS...]
  local kind=$1
  shift
  scratch_servers+=("$kind")
  if ! bash "$scratch_testenv/$kind.sh" start "$scratch_work/$kind" "$@" \
    >"$scratch_work/$kind.env" 2>"$scratch_work/$kind.err"; then
    cat "$scratch_work/$kind.err"
    scratch_problem="$kind did not start"
    return 1
  fi
}

scratch_env() { sed -n "s/^$2=//p" "$scratch_work/$1.env"; }  # KIND KEY

scratch_sql() { mariadb --no-defaults --socket="$scratch_work/mariadb/mysql.sock" -uroot -N -B "$@"; }

scratch_database() {  # NAME [SQL...]
  local name=$1 file
  shift
  if ! scratch_server mariadb; then
    scratch_problem="MariaDB did not start"
    return 1
  fi
  scratch_db_name=$name
  scratch_db_addr=$(scratch_env mariadb QUARNEL_MYSQL_ADDR)
  scratch_db_user=$(scratch_env mariadb QUARNEL_MYSQL_USER)
  scratch_db_password=$(scratch_env mariadb QUARNEL_MYSQL_PASSWORD)
  scratch_db_pid=$(cat "$scratch_work/mariadb/server.pid")
  scratch_problem="the database $name could not be loaded"
  local t0=${EPOCHREALTIME//[!0-9]/}
  scratch_sql -e "CREATE DATABASE \`$name\` CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci" ||
    return 1
  for file in "$scratch_root/etc/schema.sql" "$@"; do
    scratch_sql "$name" <"$file" || return 1
  done
  scratch_db_load_ms=$(((${EPOCHREALTIME//[!0-9]/} - t0) / 1000))
  scratch_problem=""
}

scratch_config() {  # FILE --port P [--name N] [--max-idle N] [--dsn-params K=V&...] [--metrics-port P] [--trace] [--yaml TEXT]
  local file=$1 port="" name=quarnel.scratch max_idle="" dsn_params="" metrics_port="" trace=0 extra=()
  shift
  while (($#)); do
    case $1 in
      --port) port=$2; shift 2 ;;
      --name) name=$2; shift 2 ;;
      --max-idle) max_idle=$2; shift 2 ;;
      --dsn-params) dsn_params="&$2"; shift 2 ;;
      --metrics-port) metrics_port=$2; shift 2 ;;
      --trace) trace=1; shift ;;
      --yaml) extra+=("$2"); shift 2 ;;
      *) echo "scratch_config: unknown option $1" >&2; return 2 ;;
    esac
  done
  mkdir -p "$scratch_work/logs"
  (
    umask 077
    {
      echo "Name: $name"
      echo "ListenOn: 127.0.0.1:$port"
      echo "Log:"
      echo "  Mode: file"
      echo "  Path: $scratch_work/logs"
      echo "DB:"
      echo "  DataSource: \"$scratch_db_user:$scratch_db_password@tcp($scratch_db_addr)/$scratch_db_name?parseTime=true$dsn_params\""
      if [ -n "$max_idle" ]; then echo "  MaxIdleConns: $max_idle"; fi
      echo "HealthyFilter: []"
      if [ -n "$metrics_port" ]; then
        printf 'Prometheus:\n  Host: 127.0.0.1\n  Port: %s\n' "$metrics_port"
      fi
      # Every call sampled, its spans written by the file exporter to a receiver that
      # discards them: tracing's whole cost, and no collector to run.
      if ((trace)); then
        printf 'Telemetry:\n  Endpoint: /dev/null\n  Batcher: file\n  Sampler: 1.0\n'
      fi
      if ((${#extra[@]})); then printf '%s\n' "${extra[@]}"; fi
    } >"$file"
  )
}

# True when process PID itself listens on PORT (not some other process on a reused port).
scratch_listens() { ss -Htlnp "sport = :$2" 2>/dev/null | grep -q "pid=$1,"; }
scratch_listens_or_ended() { scratch_listens "$1" "$2" || ! kill -0 "$1" 2>/dev/null; }

scratch_start() {  # [--no-banner] [--timeout S] [--name NAME] OUT PORT COMMAND...
  local banner=1 timeout=30 name=quarnel
  while :; do
    case $1 in
      --no-banner) banner=0; shift ;;
      --timeout) timeout=$2; shift 2 ;;
      --name) name=$2; shift 2 ;;
      *) break ;;
    esac
  done
  local out=$1 port=$2 t0
  shift 2
  scratch_problem=""
  # Microseconds, read without starting a process: the banner poll is tight.
  t0=${EPOCHREALTIME//[!0-9]/}
  "$@" >"$out" 2>"$out.err" &
  scratch_pid=$!
  scratch_pids+=("$scratch_pid")
  if ((banner)); then
    # Polled every 5 ms: the time to the banner is a figure of its own.
    local deadline=$((t0 + timeout * 1000000))
    until grep -q "$scratch_banner_text" "$out" 2>/dev/null; do
      if ! kill -0 "$scratch_pid" 2>/dev/null || [ "${EPOCHREALTIME//[!0-9]/}" -gt "$deadline" ]; then
        scratch_problem="$name printed no banner: $(head -c 200 "$out.err" | tr '\n' ' ')"
        scratch_stop "$scratch_pid"
        return 1
      fi
      sleep 0.005
    done
    scratch_banner_ms=$(((${EPOCHREALTIME//[!0-9]/} - t0) / 1000))
  fi
  wait_for "$timeout" scratch_listens_or_ended "$scratch_pid" "$port"
  if ! scratch_listens "$scratch_pid" "$port"; then
    scratch_problem="$name does not listen on port $port: $(head -c 200 "$out.err" | tr '\n' ' ')"
    scratch_stop "$scratch_pid"
    return 1
  fi
}

scratch_track() { scratch_pids+=("$1"); }  # PID

# The parent of process PID; empty when it is gone.
scratch_parent_of() {  # PID
  local stat fields
  { stat=$(<"/proc/$1/stat"); } 2>/dev/null || return 0
  read -ra fields <<<"${stat##*) }"  # after the command name, which may hold spaces
  echo "${fields[1]}"
}

scratch_stop() {  # PID [SECONDS]
  local pid=$1 kept=() p
  # Only a child of this shell: the PID of one that ended may since be someone else's.
  if [ "$(scratch_parent_of "$pid")" = "$BASHPID" ]; then stop_pid "$pid" "${2:-10}"; fi
  for p in "${scratch_pids[@]}"; do [ "$p" = "$pid" ] || kept+=("$p"); done
  scratch_pids=("${kept[@]}")
}
