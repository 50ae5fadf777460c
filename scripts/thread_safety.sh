#!/usr/bin/env bash
# Checks the lock annotations (frame/base/mutex.h): runs clang's thread-safety analysis over
# every project translation unit of a configured build directory (default build/), two at a
# time, and exits non-zero on any finding. Only the analysis decides: clang's other warnings
# are switched off, as the build's own compiler already checks them. Generated sources (the
# protobuf and Thrift code in the build directory) are skipped.
#
# usage: scripts/thread_safety.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
db="$build/compile_commands.json"
# clang 14 cannot compile libstdc++ 12's <source_location>.
clang=${QUARNEL_TSA_CLANG:-clang++-16}

[ -f "$db" ] || { echo "no $db: configure the build first" >&2; exit 2; }
command -v "$clang" >/dev/null || { echo "$clang not found (scripts/install.sh)" >&2; exit 2; }

# The annotations must reach the analysis (they expand to nothing where the compiler lacks
# them): an unguarded read has to fail, or a clean run below would prove nothing.
probe='#include "frame/base/mutex.h"
struct Probe {
  quarnel::frame::Mutex mu;
  int n ABSL_GUARDED_BY(mu) = 0;
  int Read() { return n; }
};'
if "$clang" -std=c++20 -I"$root" -x c++ -fsyntax-only -Werror=thread-safety - <<<"$probe" \
  2>/dev/null; then
  echo "$clang does not check the lock annotations" >&2
  exit 2
fi

# One line per translation unit: directory, TAB, command. CMake writes each field of an
# entry on a line of its own; the command's JSON escapes are undone here.
entries=$(awk -v src="$root/" -v gen="$build/" '
  /^  "directory": / { dir = $0; sub(/^  "directory": "/, "", dir); sub(/",$/, "", dir) }
  /^  "command": /   { cmd = $0; sub(/^  "command": "/, "", cmd); sub(/",$/, "", cmd) }
  /^  "file": / {
    file = $0; sub(/^  "file": "/, "", file); sub(/"$/, "", file)
    if (index(file, src) == 1 && index(file, gen) != 1 && file !~ /\.pb\.cc$/) {
      gsub(/\\"/, "\"", cmd); gsub(/\\\\/, "\\", cmd)
      print dir "\t" cmd
    }
  }' "$db")
count=$(grep -c . <<<"$entries" || true)
[ "$count" -gt 0 ] || { echo "no project sources in $db" >&2; exit 2; }

check_one() {
  local dir=${1%%$'\t'*} cmd=${1#*$'\t'}
  # The compiler, the object file and -Werror give way to clang's syntax-only analysis.
  cmd=${cmd#* }
  cmd=$(sed -E 's/ -o [^ ]+ / /; s/ -Werror( |$)/ /' <<<"$cmd")
  cd "$dir" && eval "\"$QUARNEL_TSA_CLANG_BIN\" $cmd -fsyntax-only -Wno-everything \
    -Wthread-safety -Werror=thread-safety"
}
export -f check_one
export QUARNEL_TSA_CLANG_BIN=$clang

echo "thread-safety analysis over $count translation units with $clang"
start=$SECONDS
status=0
tr '\n' '\0' <<<"$entries" |
  xargs -0 -n 1 -P "${QUARNEL_TSA_JOBS:-2}" bash -c 'check_one "$1"' _ || status=1
echo "thread-safety analysis: $((SECONDS - start)) s, $([ $status -eq 0 ] && echo clean || echo FINDINGS)"
exit $status
