# Sourced by the test scripts: starts every throw-away server the tests use into a state
# folder and exports their addresses; stops them again.
#   source scripts/testenv/servers.sh; start_test_servers STATE; ...; stop_test_servers STATE

testenv_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
testenv_etcd_modes=(plain auth tls)

# A server that does not start fails here: the tests that need it would only skip.
start_test_servers() {
  local state=$1 mode env key value
  bash "$testenv_dir/mariadb.sh" start "$state/mariadb" >"$state/mariadb.env"
  # etcd: plain, with authentication, with client TLS (QUARNEL_ETCD_*).
  for mode in "${testenv_etcd_modes[@]}"; do
    bash "$testenv_dir/etcd.sh" start "$state/etcd-$mode" "$mode" >"$state/etcd-$mode.env"
  done
  # Redis: a node, a cluster of three masters with a replica each and a TLS node (with the
  # CA that signed it).
  bash "$testenv_dir/redis.sh" start "$state/redis" >"$state/redis.env"
  for env in "$state"/*.env; do
    while IFS='=' read -r key value; do
      export "$key=$value"
    done <"$env"
  done
  # Tests that need a server fail instead of skipping when it is missing.
  export QUARNEL_REQUIRE_TESTENV=1
  export QUARNEL_TESTENV="$testenv_dir"
  export QUARNEL_SCHEMA="$testenv_dir/../../etc/schema.sql"
}

stop_test_servers() {
  local state=$1 mode
  bash "$testenv_dir/mariadb.sh" stop "$state/mariadb" || true
  for mode in "${testenv_etcd_modes[@]}"; do
    bash "$testenv_dir/etcd.sh" stop "$state/etcd-$mode" || true
  done
  bash "$testenv_dir/redis.sh" stop "$state/redis" || true
}
