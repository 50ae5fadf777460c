# Shared helpers of the throw-away server scripts. Sourced, not run.

# A TCP port on 127.0.0.1 that no socket uses (and, with an offset, whose companion port is
# free too, as a Redis cluster bus needs). Drawn below the kernel's ephemeral range
# (32768 and up by default), so outgoing connections cannot take it between the check and
# the server's bind.
port_in_use() { ss -Htan "sport = :$1" | grep -q .; }
free_port() {
  local offset=${1:-0} p
  for _ in $(seq 1 200); do
    p=$((20000 + RANDOM % 10000))
    if ! port_in_use "$p" && { [ "$offset" -eq 0 ] || ! port_in_use $((p + offset)); }; then
      echo "$p"
      return 0
    fi
  done
  echo "no free port found" >&2
  return 1
}

# Polls a command every 0.1 s until it succeeds or `seconds` pass.
wait_for() {
  local seconds=$1
  shift
  local tries=$((seconds * 10))
  for _ in $(seq 1 "$tries"); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  return 1
}

# Stops process `pid` (only that one) and waits for it to go: SIGTERM, then SIGKILL when it
# is still there after `seconds` (default 10). Reaps it when it is a child of this shell.
stop_pid() {
  local pid=$1 seconds=${2:-10}
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 1 $((seconds * 10))); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    if kill -0 "$pid" 2>/dev/null; then kill -KILL "$pid" 2>/dev/null || true; fi
  fi
  wait "$pid" 2>/dev/null || true
}

# Stops the process whose PID is in `pidfile` (only that one) and waits for it to go.
stop_pidfile() {
  local pidfile=$1
  [ -f "$pidfile" ] || return 0
  stop_pid "$(cat "$pidfile")"
  rm -f "$pidfile"
}

random_secret() {
  head -c 18 /dev/urandom | base64 | tr -d '/+='
}
