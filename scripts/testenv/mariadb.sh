#!/usr/bin/env bash
# A private MariaDB server in a folder of its own, listening on a free loopback port.
#
#   mariadb.sh start DIR     create (first time) and start; prints KEY=VALUE lines:
#                            QUARNEL_MYSQL_ADDR, QUARNEL_MYSQL_USER, QUARNEL_MYSQL_PASSWORD
#   mariadb.sh stop DIR      stop the server started from DIR (by its PID)
#   mariadb.sh restart DIR   start again on the same port and data
#
# The account "quarnel" (all privileges, from 127.0.0.1 only) gets a generated password,
# kept in DIR/password and nowhere else.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"

cmd=${1:?usage: mariadb.sh start|stop|restart DIR}
dir=${2:?usage: mariadb.sh start|stop|restart DIR}
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)

ping_db() { mariadb-admin --no-defaults --socket="$dir/mysql.sock" -uroot ping; }

start_server() {
  local port=$1
  mariadbd --no-defaults --user=root --datadir="$dir/data" --bind-address=127.0.0.1 \
    --port="$port" --socket="$dir/mysql.sock" --pid-file="$dir/mariadbd.pid" \
    --log-error="$dir/error.log" --skip-name-resolve --innodb-buffer-pool-size=32M \
    --innodb-log-file-size=16M --skip-log-bin --character-set-server=utf8mb4 \
    --collation-server=utf8mb4_general_ci --max-connections=1000 >/dev/null 2>&1 &
  echo $! >"$dir/server.pid"
  if ! wait_for 60 ping_db; then
    stop_pidfile "$dir/server.pid"
    return 1
  fi
}

# Starts on the port in DIR/port; on a fresh folder, another free port is tried when the
# first one was taken in the meantime.
start_with_retries() {
  local tries=$1
  for _ in $(seq 1 "$tries"); do
    start_server "$(cat "$dir/port")" && return 0
    if [ "$tries" -gt 1 ] && grep -q "Address already in use" "$dir/error.log"; then
      free_port >"$dir/port"
      continue
    fi
    break
  done
  echo "mariadb did not start; see $dir/error.log" >&2
  tail -20 "$dir/error.log" >&2 || true
  exit 1
}

print_env() {
  echo "QUARNEL_MYSQL_ADDR=127.0.0.1:$(cat "$dir/port")"
  echo "QUARNEL_MYSQL_USER=quarnel"
  echo "QUARNEL_MYSQL_PASSWORD=$(cat "$dir/password")"
}

case "$cmd" in
  start)
    if [ ! -d "$dir/data/mysql" ]; then
      mariadb-install-db --no-defaults --datadir="$dir/data" --user=root \
        --auth-root-authentication-method=normal --skip-test-db --skip-name-resolve \
        >"$dir/install.log" 2>&1
    fi
    retries=1
    if [ ! -f "$dir/port" ]; then free_port >"$dir/port"; retries=5; fi
    start_with_retries "$retries"
    if [ ! -f "$dir/password" ]; then
      (umask 077; random_secret >"$dir/password")
      mariadb --no-defaults --socket="$dir/mysql.sock" -uroot <<SQL
CREATE USER IF NOT EXISTS 'quarnel'@'127.0.0.1' IDENTIFIED BY '$(cat "$dir/password")';
GRANT ALL PRIVILEGES ON *.* TO 'quarnel'@'127.0.0.1' WITH GRANT OPTION;
SQL
    fi
    print_env
    ;;
  restart)
    start_with_retries 1
    print_env
    ;;
  stop)
    stop_pidfile "$dir/server.pid"
    ;;
  *)
    echo "unknown command $cmd" >&2
    exit 2
    ;;
esac
