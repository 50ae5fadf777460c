#!/usr/bin/env bash
# Builds the Debian package of a release: a Release build in build-release/ (or the folder
# given as $1), then CPack's DEB generator. Prints the package's path.
#   scripts/package.sh [DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$root/build-release}

bash "$root/scripts/install.sh"
QUARNEL_BUILD_TYPE=Release bash "$root/scripts/build.sh" "$dir" quarnel
(cd "$dir" && cpack -G DEB --config "$dir/CPackConfig.cmake" -B "$dir/package" >/dev/null)
ls "$dir"/package/quarnel_*_amd64.deb
