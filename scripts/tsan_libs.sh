#!/usr/bin/env bash
# Builds Debian's own gRPC and Abseil sources (the versions the project links) with
# ThreadSanitizer into build-tsan-libs/lib, for the ThreadSanitizer run only.
#
# Why: gRPC hands a call's objects between threads inside libgrpc, through its own atomics and
# Abseil's mutexes. In Debian's uninstrumented libraries the sanitizer sees none of that, so
# gRPC's header code compiled into our binaries seems to race with itself. With these libraries
# instrumented the hand-offs are seen and only real races are reported.
#
# The libraries keep Debian's file names and sonames and are built from the same sources, so
# the binaries are built against the system headers as always and pick these up at run time
# through LD_LIBRARY_PATH (scripts/sanitize.sh sets it). Nothing is installed system-wide.
#   scripts/tsan_libs.sh          builds once per installed version; later calls return at once
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out="$root/build-tsan-libs"
lib="$out/lib"

grpc_version=$(dpkg-query -W -f='${source:Version}' libgrpc29)
absl_version=$(dpkg-query -W -f='${source:Version}' libabsl20220623)
absl_package=$(dpkg-query -W -f='${source:Package}' libabsl20220623)
grpc_package=$(dpkg-query -W -f='${source:Package}' libgrpc29)
# Built for exactly the installed versions: after an update of Debian's packages the old
# libraries would no longer match the system headers the project is built against.
built_for="$absl_package $absl_version $grpc_package $grpc_version"
[ "$(cat "$lib/.complete" 2>/dev/null)" = "$built_for" ] && exit 0
rm -rf "$out"

# Source packages through a private list, so the machine's apt configuration stays as it is.
apt_dir="$out/apt"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$out/src" "$lib"
sources="$apt_dir/sources.list"
{
  echo "deb-src http://deb.debian.org/debian bookworm main"
  echo "deb-src http://deb.debian.org/debian bookworm-updates main"
  echo "deb-src http://deb.debian.org/debian-security bookworm-security main"
} >"$sources"
apt_options=(-o "Dir::Etc::SourceList=$sources" -o Dir::Etc::SourceParts=/dev/null
  -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
  -o APT::Sandbox::User=root)
command -v dpkg-source >/dev/null || {
  echo "tsan_libs: dpkg-dev is needed (scripts/install.sh installs it)" >&2
  exit 1
}
apt-get "${apt_options[@]}" update -qq
(cd "$out/src" && apt-get "${apt_options[@]}" source -qq \
  "$absl_package=$absl_version" "$grpc_package=$grpc_version" >/dev/null)

absl_src=$(find "$out/src" -maxdepth 1 -type d -name 'abseil-*' | head -1)
grpc_src=$(find "$out/src" -maxdepth 1 -type d -name 'grpc-*' | head -1)
flags="-fsanitize=thread -O1 -g1 -fno-omit-frame-pointer"
jobs=$(nproc)

# Abseil as Debian configures it (C++17, shared), so every type keeps its layout.
cmake -S "$absl_src" -B "$out/absl-build" -DCMAKE_BUILD_TYPE=None -DCMAKE_CXX_STANDARD=17 \
  -DBUILD_SHARED_LIBS=ON -DBUILD_TESTING=OFF -DCMAKE_INSTALL_PREFIX="$out/absl" \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_C_FLAGS="$flags" \
  -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread >/dev/null
cmake --build "$out/absl-build" -j"$jobs"
cmake --install "$out/absl-build" >/dev/null

# gRPC as Debian configures it, against that Abseil; only the libraries the project loads.
cmake -S "$grpc_src" -B "$out/grpc-build" -DCMAKE_BUILD_TYPE=None -DBUILD_SHARED_LIBS=ON \
  -DgRPC_BUILD_TESTS=OFF -DgRPC_INSTALL=OFF \
  -DgRPC_ABSL_PROVIDER=package -Dabsl_DIR="$out/absl/lib/cmake/absl" \
  -DgRPC_CARES_PROVIDER=package -DgRPC_PROTOBUF_PROVIDER=package -DgRPC_RE2_PROVIDER=package \
  -DgRPC_SSL_PROVIDER=package -DgRPC_ZLIB_PROVIDER=package -DgRPC_BENCHMARK_PROVIDER=none \
  -DgRPC_BACKWARDS_COMPATIBILITY_MODE=OFF \
  -DgRPC_BUILD_GRPC_CSHARP_PLUGIN=OFF -DgRPC_BUILD_GRPC_NODE_PLUGIN=OFF \
  -DgRPC_BUILD_GRPC_OBJECTIVE_C_PLUGIN=OFF -DgRPC_BUILD_GRPC_PHP_PLUGIN=OFF \
  -DgRPC_BUILD_GRPC_PYTHON_PLUGIN=OFF -DgRPC_BUILD_GRPC_RUBY_PLUGIN=OFF \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_C_FLAGS="$flags" \
  -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread >/dev/null
cmake --build "$out/grpc-build" -j"$jobs" --target grpc++ grpc++_reflection

cp -a "$out"/absl/lib/libabsl_*.so* "$lib/"
find "$out/grpc-build" -maxdepth 1 -name 'lib*.so*' -exec cp -a {} "$lib/" \;
echo "$built_for" >"$lib/.complete"
echo "tsan_libs: instrumented gRPC and Abseil in $lib"
