#!/usr/bin/env bash
# Installs, builds and runs quarnel against a private MariaDB server owned by the project.
#
# The server's data lives in .local/ (ignored by git), listens on a free loopback port and
# has a generated password kept in .local/ only. The first run loads etc/schema.sql and a
# few sample rows. quarnel then serves on 127.0.0.1:8080 (QUARNEL_LISTEN overrides) with
# etc/quarnel.yaml, its DSN pointed at the private server. Ctrl+C stops both.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/install.sh
bash scripts/build.sh "$root/build" quarnel loadgen

local_dir="$root/.local"
mkdir -p "$local_dir"
(umask 077; bash scripts/testenv/mariadb.sh start "$local_dir/mariadb" >"$local_dir/mariadb.env")
while IFS='=' read -r key value; do
  declare "$key=$value"
done <"$local_dir/mariadb.env"
trap 'bash "$root/scripts/testenv/mariadb.sh" stop "$local_dir/mariadb"' EXIT

sql() { mariadb --no-defaults --socket="$local_dir/mariadb/mysql.sock" -uroot "$@"; }
if ! sql -e 'SELECT 1 FROM quarnel.tvs LIMIT 1' >/dev/null 2>&1; then
  sql -e 'CREATE DATABASE IF NOT EXISTS quarnel CHARACTER SET utf8mb4'
  sql quarnel <etc/schema.sql
  sql quarnel <etc/sample-data.sql
fi

# The generated config holds the password: readable by the owner only.
dsn="${QUARNEL_MYSQL_USER}:${QUARNEL_MYSQL_PASSWORD}@tcp(${QUARNEL_MYSQL_ADDR})/quarnel?parseTime=true&loc=Local"
listen=${QUARNEL_LISTEN:-127.0.0.1:8080}
sed_escape() { printf '%s' "$1" | sed -e 's/[\\/&|]/\\&/g'; }
(
  umask 077
  sed -e "s|^\(\s*DataSource:\).*|\1 \"$(sed_escape "$dsn")\"|" \
      -e "s|^ListenOn:.*|ListenOn: $(sed_escape "$listen")|" etc/quarnel.yaml >"$local_dir/quarnel.yaml"
)

cd "$local_dir"
"$root/build/quarnel/quarnel" -f "$local_dir/quarnel.yaml"
