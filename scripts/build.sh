#!/usr/bin/env bash
# Configures and builds the project into build/ (or the folder given as $1).
#   scripts/build.sh [DIR] [TARGET...]
# QUARNEL_BUILD_TYPE (RelWithDebInfo), QUARNEL_WERROR (ON: warnings fail the build).
# The run and test commands build the same folder with the same settings, so either one
# reuses what the other built.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$root/build}
shift || true
type=${QUARNEL_BUILD_TYPE:-RelWithDebInfo}
cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE="$type" -DQUARNEL_WERROR="${QUARNEL_WERROR:-ON}" >/dev/null
if (($#)); then
  cmake --build "$dir" -j"$(nproc)" --target "$@"
else
  cmake --build "$dir" -j"$(nproc)"
fi
