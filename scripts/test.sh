#!/usr/bin/env bash
# Installs what is needed, builds everything, starts the throw-away servers the tests use,
# runs every test and stops the servers again. Exits non-zero when anything fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/install.sh
bash scripts/build.sh "$root/build"
# Clang's thread-safety analysis over the same sources: a lock annotation broken fails here.
bash scripts/thread_safety.sh "$root/build"

# The fuzz targets need clang and their own instrumented build of the code they cover.
cmake -S "$root" -B "$root/build-fuzz" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ -DQUARNEL_FUZZ=ON >/dev/null
cmake --build "$root/build-fuzz" -j"$(nproc)" --target fuzzers

source scripts/testenv/servers.sh
state=$(mktemp -d /tmp/quarnel-test.XXXXXX)
cleanup() {
  stop_test_servers "$state"
  rm -rf "$state"
}
trap cleanup EXIT
start_test_servers "$state"

status=0
ctest --test-dir "$root/build" --output-on-failure -j2 || status=1
ctest --test-dir "$root/build-fuzz" --output-on-failure -L fuzz || status=1
exit $status
