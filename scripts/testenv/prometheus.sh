#!/usr/bin/env bash
# A private Prometheus server in a folder of its own, listening on a free loopback port and
# scraping the given targets every second.
#
#   prometheus.sh start DIR TARGET...  write DIR/prometheus.yml (one job per target, named
#                                      t0, t1, ...), start with its data in DIR/data; prints
#                                      QUARNEL_PROMETHEUS_ADDR=127.0.0.1:PORT
#   prometheus.sh stop DIR             stop the server started from DIR (by its PID)
#
# A TARGET is HOST:PORT or HOST:PORT/PATH (default path /metrics); only loopback hosts are
# accepted. The system-wide service that Debian's package installs is never used.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"

cmd=${1:?usage: prometheus.sh start DIR TARGET... | stop DIR}
dir=${2:?usage: prometheus.sh start DIR TARGET... | stop DIR}
shift 2
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)

write_config() {
  local i=0 target hostport path
  {
    echo "global:"
    echo "  scrape_interval: 1s"
    echo "  scrape_timeout: 1s"
    echo "scrape_configs:"
    for target in "$@"; do
      hostport=${target%%/*}
      path=/${target#*/}
      [ "$hostport" = "$target" ] && path=/metrics
      case "$hostport" in
        127.0.0.1:* | localhost:* | "[::1]":*) ;;
        *) echo "not a loopback target: $target" >&2; return 1 ;;
      esac
      echo "  - job_name: t$i"
      echo "    metrics_path: '$path'"
      echo "    static_configs:"
      echo "      - targets: ['$hostport']"
      i=$((i + 1))
    done
  } >"$dir/prometheus.yml"
}

ready() { curl -sf "http://127.0.0.1:$1/-/ready"; }

case "$cmd" in
  start)
    [ "$#" -gt 0 ] || { echo "no targets given" >&2; exit 2; }
    write_config "$@"
    for _ in 1 2 3; do
      port=$(free_port)
      prometheus --config.file="$dir/prometheus.yml" --storage.tsdb.path="$dir/data" \
        --web.listen-address="127.0.0.1:$port" --log.level=warn \
        >"$dir/prometheus.log" 2>&1 </dev/null &
      echo $! >"$dir/server.pid"
      if wait_for 30 ready "$port"; then
        echo "QUARNEL_PROMETHEUS_ADDR=127.0.0.1:$port"
        exit 0
      fi
      stop_pidfile "$dir/server.pid"
      grep -q "address already in use" "$dir/prometheus.log" || break
    done
    echo "prometheus did not start; see $dir/prometheus.log" >&2
    tail -20 "$dir/prometheus.log" >&2 || true
    exit 1
    ;;
  stop)
    stop_pidfile "$dir/server.pid"
    ;;
  *)
    echo "unknown command $cmd" >&2
    exit 2
    ;;
esac
