#!/usr/bin/env bash
# Installs every Debian package that building, running and testing quarnel needs.
# Idempotent: packages already present are left alone.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git ca-certificates
  protobuf-compiler libprotobuf-dev protobuf-compiler-grpc libgrpc++-dev libgrpc-dev
  libmariadb-dev mariadb-server mariadb-client libhowardhinnant-date-dev
  libyaml-cpp-dev libtomlplusplus-dev nlohmann-json3-dev
  libhiredis-dev libcpp-httplib-dev libfmt-dev zlib1g-dev libssl-dev
  libthrift-dev thrift-compiler libabsl-dev
  libgoogle-perftools-dev libboost-stacktrace-dev libboost-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev clang-16
  redis-server redis-tools etcd-server etcd-client
  openssl iproute2 procps util-linux tzdata
  prometheus-cpp-dev prometheus google-perftools curl
  nghttp2-client valgrind
  linux-perf dpkg-dev libprotoc-dev
  libsystemd-dev file
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if ((${#missing[@]})); then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The Debian packages enable system-wide redis and etcd services; the project only ever
# starts its own throw-away instances, so the system ones are not needed.
# The same holds for Debian's prometheus service (tests use scripts/testenv/prometheus.sh).
