#!/usr/bin/env bash
# Private etcd 3.4 servers in a folder of their own, listening on free loopback ports.
#
#   etcd.sh start DIR [plain|auth|tls|cluster]   create and start; prints KEY=VALUE lines:
#       plain    QUARNEL_ETCD_ADDR
#       auth     QUARNEL_ETCD_AUTH_ADDR, _USER, _PASSWORD, _PREFIX: authentication on, with
#                root and a user whose role may read and write keys under the prefix only;
#                tokens expire after 2 s unused, so clients must renew them
#       tls      QUARNEL_ETCD_TLS_ADDR, QUARNEL_ETCD_TLS_DIR: client TLS with client
#                certificates required; DIR/tls holds ca.pem, client.pem, client-key.pem and
#                other-ca.pem (a CA that signed nothing of this server's) and
#                client-key-encrypted.pem (the client key under a passphrase nobody keeps)
#       cluster  QUARNEL_ETCD_CLUSTER: three members, their client addresses joined with ","
#   etcd.sh stop DIR      stop the servers started from DIR (by their PIDs)
#   etcd.sh restart DIR   start again on the same ports and data
#   etcd.sh stop-member DIR N   stop member N (1 to 3) of a cluster
#
# Passwords are generated, kept in DIR and handed to etcdctl through its environment only.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"

cmd=${1:?usage: etcd.sh start|stop|restart DIR [mode]}
dir=${2:?usage: etcd.sh start|stop|restart DIR [mode]}
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
export ETCDCTL_API=3

scheme() { if [ "$(cat "$dir/mode")" = tls ]; then echo https; else echo http; fi; }

# etcdctl against member 1, as root once authentication is on.
ctl() {
  local args=(--endpoints="$(scheme)://127.0.0.1:$(cat "$dir/member-1/client")")
  if [ "$(cat "$dir/mode")" = tls ]; then
    args+=(--cacert="$dir/tls/ca.pem" --cert="$dir/tls/client.pem" --key="$dir/tls/client-key.pem")
  fi
  etcdctl "${args[@]}" "$@"
}

make_certificates() {
  local t=$dir/tls
  mkdir -p "$t"
  (
    cd "$t"
    for ca in ca other-ca; do
      openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj "/CN=quarnel test $ca" \
        -keyout "$ca-key.pem" -out "$ca.pem" 2>/dev/null
    done
    printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\nextendedKeyUsage=serverAuth,clientAuth\n' >ext.cnf
    for who in server client; do
      openssl req -newkey rsa:2048 -nodes -subj "/CN=quarnel test $who" \
        -keyout "$who-key.pem" -out "$who.csr" 2>/dev/null
      openssl x509 -req -in "$who.csr" -CA ca.pem -CAkey ca-key.pem -CAcreateserial -days 30 \
        -extfile ext.cnf -out "$who.pem" 2>/dev/null
    done
    openssl pkey -in client-key.pem -aes256 -passout "pass:$(random_secret)" \
      -out client-key-encrypted.pem 2>/dev/null
  )
}

# Starts member `m` (folder DIR/member-<m>) with the cluster line `initial`.
start_member() {
  local m=$1 initial=$2 state=$3
  local d=$dir/member-$m s
  s=$(scheme)
  local args=(--name "n$m" --data-dir "$d/data"
    --listen-client-urls "$s://127.0.0.1:$(cat "$d/client")"
    --advertise-client-urls "$s://127.0.0.1:$(cat "$d/client")"
    --listen-peer-urls "http://127.0.0.1:$(cat "$d/peer")"
    --initial-advertise-peer-urls "http://127.0.0.1:$(cat "$d/peer")"
    --initial-cluster "$initial" --initial-cluster-state "$state"
    --logger zap --log-outputs "$d/etcd.log" --log-level warn)
  if [ "$(cat "$dir/mode")" = tls ]; then
    args+=(--cert-file "$dir/tls/server.pem" --key-file "$dir/tls/server-key.pem"
      --trusted-ca-file "$dir/tls/ca.pem" --client-cert-auth)
  fi
  if [ "$(cat "$dir/mode")" = auth ]; then args+=(--auth-token-ttl 2); fi
  etcd "${args[@]}" >/dev/null 2>&1 &
  echo $! >"$d/server.pid"
}

# A free port that none of the ports drawn before (all still unbound) has taken.
fresh_port() {
  local p
  until p=$(free_port) && ! cat "$dir"/member-*/client "$dir"/member-*/peer 2>/dev/null | grep -qx "$p"; do :; done
  echo "$p"
}

members() { ls -d "$dir"/member-* | wc -l; }

initial_cluster() {
  local line="" d
  for d in "$dir"/member-*; do
    line+="${line:+,}n${d##*/member-}=http://127.0.0.1:$(cat "$d/peer")"
  done
  echo "$line"
}

healthy() {
  local d s
  s=$(scheme)
  for d in "$dir"/member-*; do
    local args=(--endpoints="$s://127.0.0.1:$(cat "$d/client")")
    if [ "$(cat "$dir/mode")" = tls ]; then
      args+=(--cacert="$dir/tls/ca.pem" --cert="$dir/tls/client.pem" --key="$dir/tls/client-key.pem")
    fi
    etcdctl "${args[@]}" endpoint health || return 1
  done
}

start_all() {
  local state=$1 initial m
  initial=$(initial_cluster)
  for m in $(seq 1 "$(members)"); do start_member "$m" "$initial" "$state"; done
  if ! wait_for 30 healthy; then
    echo "etcd did not start; see $dir/member-*/etcd.log" >&2
    tail -5 "$dir"/member-*/etcd.log >&2 || true
    stop_all
    exit 1
  fi
}

stop_all() {
  local d
  for d in "$dir"/member-*; do stop_pidfile "$d/server.pid"; done
}

enable_auth() {
  (umask 077; random_secret >"$dir/root-password"; random_secret >"$dir/password")
  ctl user add root --interactive=false <"$dir/root-password" >/dev/null
  ctl role add root >/dev/null
  ctl user grant-role root root >/dev/null
  ctl user add quarnel --interactive=false <"$dir/password" >/dev/null
  ctl role add quarnel >/dev/null
  ctl role grant-permission --prefix=true quarnel readwrite /quarnel-auth/ >/dev/null
  ctl user grant-role quarnel quarnel >/dev/null
  ctl auth enable >/dev/null
}

print_env() {
  local addrs="" d
  for d in "$dir"/member-*; do addrs+="${addrs:+,}127.0.0.1:$(cat "$d/client")"; done
  case "$(cat "$dir/mode")" in
    plain) echo "QUARNEL_ETCD_ADDR=$addrs" ;;
    auth)
      echo "QUARNEL_ETCD_AUTH_ADDR=$addrs"
      echo "QUARNEL_ETCD_AUTH_USER=quarnel"
      echo "QUARNEL_ETCD_AUTH_PASSWORD=$(cat "$dir/password")"
      echo "QUARNEL_ETCD_AUTH_PREFIX=/quarnel-auth/"
      ;;
    tls)
      echo "QUARNEL_ETCD_TLS_ADDR=$addrs"
      echo "QUARNEL_ETCD_TLS_DIR=$dir/tls"
      ;;
    cluster) echo "QUARNEL_ETCD_CLUSTER=$addrs" ;;
  esac
}

case "$cmd" in
  start)
    mode=${3:-plain}
    echo "$mode" >"$dir/mode"
    count=1
    [ "$mode" = cluster ] && count=3
    for m in $(seq 1 "$count"); do
      mkdir -p "$dir/member-$m"
      fresh_port >"$dir/member-$m/client"
      fresh_port >"$dir/member-$m/peer"
    done
    [ "$mode" = tls ] && make_certificates
    start_all new
    [ "$mode" = auth ] && enable_auth
    print_env
    ;;
  restart)
    start_all existing
    print_env
    ;;
  stop)
    stop_all
    ;;
  stop-member)
    stop_pidfile "$dir/member-${3:?member number}/server.pid"
    ;;
  *)
    echo "unknown command $cmd" >&2
    exit 2
    ;;
esac
