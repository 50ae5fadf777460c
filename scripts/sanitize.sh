#!/usr/bin/env bash
# Builds the project with AddressSanitizer and UndefinedBehaviorSanitizer (build-asan/) and
# with ThreadSanitizer (build-tsan/), starts the throw-away servers and runs every test in
# each build. Exits non-zero when anything fails.
#   scripts/sanitize.sh [address|thread|all] [ctest arguments...]
# The ThreadSanitizer run loads gRPC and Abseil built with the sanitizer (scripts/tsan_libs.sh
# builds them from Debian's sources the first time, about 10 minutes on two cores).
# The suppression files next to this script name what is filtered and why.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
which=${1:-all}
shift || true

builds=()
case $which in
  address) builds=(address) ;;
  thread) builds=(thread) ;;
  all) builds=(address thread) ;;
  *) echo "usage: scripts/sanitize.sh [address|thread|all] [ctest arguments...]" >&2; exit 2 ;;
esac

build_dir() { [ "$1" = address ] && echo "$root/build-asan" || echo "$root/build-tsan"; }

for kind in "${builds[@]}"; do
  [ "$kind" = thread ] && bash "$root/scripts/tsan_libs.sh"
  flags=$([ "$kind" = address ] && echo "address,undefined" || echo thread)
  cmake -S "$root" -B "$(build_dir "$kind")" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQUARNEL_SANITIZE="$flags" >/dev/null
  cmake --build "$(build_dir "$kind")" -j"$(nproc)"
done

source scripts/testenv/servers.sh
state=$(mktemp -d /tmp/quarnel-sanitize.XXXXXX)
cleanup() {
  stop_test_servers "$state"
  rm -rf "$state"
}
trap cleanup EXIT
start_test_servers "$state"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:suppressions=$root/scripts/asan.supp"
export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$root/scripts/tsan.supp"

status=0
for kind in "${builds[@]}"; do
  echo "== tests under $kind sanitizers"
  libs=${LD_LIBRARY_PATH:-}
  [ "$kind" = thread ] && libs="$root/build-tsan-libs/lib${libs:+:$libs}"
  LD_LIBRARY_PATH=$libs ctest --test-dir "$(build_dir "$kind")" --output-on-failure -j2 \
    -LE fuzz "$@" || status=1
done
exit $status
