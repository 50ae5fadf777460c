#!/usr/bin/env bash
# Installs what is needed, builds everything, starts the throw-away servers the tests use,
# runs every test and stops the servers again. Exits non-zero when anything fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/install.sh
bash scripts/build.sh "$root/build"

# The fuzz targets need clang and their own instrumented build of the code they cover.
cmake -S "$root" -B "$root/build-fuzz" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ -DQUARNEL_FUZZ=ON >/dev/null
cmake --build "$root/build-fuzz" -j"$(nproc)" --target fuzzers

state=$(mktemp -d /tmp/quarnel-test.XXXXXX)
etcd_modes=(plain auth tls)
cleanup() {
  bash scripts/testenv/mariadb.sh stop "$state/mariadb" || true
  for mode in "${etcd_modes[@]}"; do bash scripts/testenv/etcd.sh stop "$state/etcd-$mode" || true; done
  bash scripts/testenv/redis.sh stop "$state/redis" || true
  rm -rf "$state"
}
trap cleanup EXIT

# A server that does not start fails the run here: the tests that need it would only skip.
bash scripts/testenv/mariadb.sh start "$state/mariadb" >"$state/mariadb.env"
# etcd: plain, with authentication, with client TLS (QUARNEL_ETCD_*).
for mode in "${etcd_modes[@]}"; do
  bash scripts/testenv/etcd.sh start "$state/etcd-$mode" "$mode" >"$state/etcd-$mode.env"
done
# Redis: a node, a cluster of three masters and a TLS node (with the CA that signed it).
bash scripts/testenv/redis.sh start "$state/redis" >"$state/redis.env"
for env in "$state"/*.env; do
  while IFS='=' read -r key value; do
    export "$key=$value"
  done <"$env"
done
# Tests that need the server fail instead of skipping when it is missing.
export QUARNEL_REQUIRE_TESTENV=1
export QUARNEL_TESTENV="$root/scripts/testenv"
export QUARNEL_SCHEMA="$root/etc/schema.sql"

status=0
ctest --test-dir "$root/build" --output-on-failure -j2 || status=1
ctest --test-dir "$root/build-fuzz" --output-on-failure -L fuzz || status=1
exit $status
