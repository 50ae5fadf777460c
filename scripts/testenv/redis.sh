#!/usr/bin/env bash
# Throw-away Redis servers in a folder of their own, on free loopback ports, all with one
# generated password (kept in DIR/password and in the servers' configuration files, which
# only the owner can read; never on a command line).
#
#   redis.sh start DIR [all|node|cluster]
#       all (default): a single node, a cluster of 3 masters with a replica each and a TLS
#       node; node: the single node alone (for a test that stops and restarts it);
#       cluster: the cluster alone, with a node timeout of 2 s instead of 5 s, so that a
#       test that stops a master sees its replica promoted within a few seconds.
#       Prints KEY=VALUE lines:
#     QUARNEL_REDIS_ADDR              127.0.0.1:port of the single node      (all, node)
#     QUARNEL_REDIS_PASSWORD          the password of every server
#     QUARNEL_REDIS_CLUSTER_ADDRS     the three masters, comma-separated     (all, cluster)
#     QUARNEL_REDIS_CLUSTER_REPLICAS  their replicas, in the same order      (all, cluster)
#     QUARNEL_REDIS_TLS_ADDR          localhost:port of the TLS node          (all)
#     QUARNEL_REDIS_CA_FILE           the CA that signed the TLS node's certificate (all)
#     QUARNEL_REDIS_OTHER_CA_FILE     a CA that signed nothing the servers use      (all)
#   DIR/<name>.pid holds each server's PID, DIR/<name>/port its port (names: node,
#   cluster1 to cluster6, tls).
#   redis.sh stop DIR               stops every server started from DIR (by PID)
#   redis.sh restart DIR            starts the single node again on its port
#
# The TLS node's certificate names only the host name localhost, so a client that
# connects to it as 127.0.0.1 must refuse it.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"

cmd=${1:?usage: redis.sh start|stop|restart DIR [all|node|cluster]}
dir=${2:?usage: redis.sh start|stop|restart DIR [all|node|cluster]}
what=${3:-all}
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)

password() { cat "$dir/password"; }

# redis-cli with the password from the environment, not from its command line.
cli() { REDISCLI_AUTH=$(password) redis-cli "$@"; }

answers_pong() { [ "$(cli "$@" ping 2>/dev/null)" = "PONG" ]; }

# A free port not already given to another server of this folder (and, with an offset, a
# free companion port, as a cluster bus needs).
new_port() {
  local offset=${1:-0} p
  for _ in $(seq 1 50); do
    p=$(free_port "$offset")
    if ! grep -qx "$p" "$dir/ports" 2>/dev/null; then
      echo "$p" >>"$dir/ports"
      echo "$p"
      return 0
    fi
  done
  return 1
}

# Writes the configuration of server NAME (in DIR/NAME/) from the lines on standard input,
# adding what every server shares.
write_conf() {
  local name=$1
  mkdir -p "$dir/$name"
  (
    umask 077
    {
      echo "bind 127.0.0.1"
      echo "protected-mode no"
      echo "save \"\""
      echo "appendonly no"
      echo "daemonize no"
      echo "dir $dir/$name"
      echo "logfile $dir/$name/redis.log"
      echo "requirepass $(password)"
      cat
    } >"$dir/$name/redis.conf"
  )
  sed -n 's/^port //p' "$dir/$name/redis.conf" >"$dir/$name/port"
}

# Starts server NAME from its configuration; waits until `answers_pong ARGS...` holds.
start_server() {
  local name=$1
  shift
  redis-server "$dir/$name/redis.conf" >/dev/null 2>&1 &
  echo $! >"$dir/$name.pid"
  if ! wait_for 20 answers_pong "$@"; then
    echo "redis $name did not start; see $dir/$name/redis.log" >&2
    tail -20 "$dir/$name/redis.log" >&2 || true
    exit 1
  fi
}

make_node() {
  local port
  port=$(new_port)
  echo "$port" >"$dir/node.port"
  write_conf node <<<"port $port"
  start_server node -h 127.0.0.1 -p "$port"
}

# Three masters with a replica each; `node_timeout` (ms) is how long a master may stay
# silent before its replica takes over.
make_cluster() {
  local node_timeout=$1 ports=() p addrs=() masters=() replicas=() id addr flags master slots m r
  for i in 1 2 3 4 5 6; do
    p=$(new_port 10000)
    ports+=("$p")
    addrs+=("127.0.0.1:$p")
    write_conf "cluster$i" <<CONF
port $p
cluster-enabled yes
cluster-config-file $dir/cluster$i/nodes.conf
cluster-node-timeout $node_timeout
masterauth $(password)
CONF
    start_server "cluster$i" -h 127.0.0.1 -p "$p"
  done
  cli --cluster create "${addrs[@]}" --cluster-replicas 1 --cluster-yes >"$dir/cluster-create.log" 2>&1
  for p in "${ports[@]}"; do
    if ! wait_for 30 sh -c "REDISCLI_AUTH='$(password)' redis-cli -h 127.0.0.1 -p $p cluster info | grep -q cluster_state:ok"; then
      echo "redis cluster did not form; see $dir/cluster-create.log" >&2
      exit 1
    fi
  done
  # The roles as the cluster gave them, once every node knows them (a replica starts as a
  # master without slots); each replica once it has copied its master, so that it can take
  # over.
  for p in "${ports[@]}"; do
    if ! wait_for 30 sh -c "[ \$(REDISCLI_AUTH='$(password)' redis-cli -h 127.0.0.1 -p $p cluster nodes | grep -c slave) = 3 ]"; then
      echo "redis cluster replicas were not assigned; see $dir/cluster-create.log" >&2
      exit 1
    fi
  done
  while read -r id addr flags master _ _ _ _ slots; do
    case "$flags" in
      *master*) [ -n "$slots" ] && masters+=("${addr%@*}") ;;
    esac
  done < <(cli -h 127.0.0.1 -p "${ports[0]}" cluster nodes)
  for m in "${masters[@]}"; do
    id=$(cli -h 127.0.0.1 -p "${m##*:}" cluster myid)
    while read -r _ addr flags master _; do
      if [ "$master" = "$id" ]; then replicas+=("${addr%@*}"); fi
    done < <(cli -h 127.0.0.1 -p "${ports[0]}" cluster nodes)
  done
  if [ "${#masters[@]}" -ne 3 ] || [ "${#replicas[@]}" -ne 3 ]; then
    echo "redis cluster has ${#masters[@]} masters and ${#replicas[@]} replicas" >&2
    exit 1
  fi
  for r in "${replicas[@]}"; do
    if ! wait_for 30 sh -c "REDISCLI_AUTH='$(password)' redis-cli -h 127.0.0.1 -p ${r##*:} info replication | grep -q master_link_status:up"; then
      echo "redis replica $r did not sync; see $dir/cluster-create.log" >&2
      exit 1
    fi
  done
  (IFS=,; echo "${masters[*]}") >"$dir/cluster.addrs"
  (IFS=,; echo "${replicas[*]}") >"$dir/cluster.replicas"
}

# A CA (NAME.pem, NAME.key) in DIR/tls.
make_ca() {
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 30 \
    -keyout "$dir/tls/$1.key" -out "$dir/tls/$1.pem" -subj "/CN=quarnel test $1" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
    >/dev/null 2>&1
}

make_certificates() {
  mkdir -p "$dir/tls"
  (
    umask 077
    make_ca ca
    make_ca other-ca
    openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
      -keyout "$dir/tls/server.key" -out "$dir/tls/server.csr" -subj "/CN=localhost" \
      >/dev/null 2>&1
    printf 'subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' \
      >"$dir/tls/server.ext"
    openssl x509 -req -in "$dir/tls/server.csr" -CA "$dir/tls/ca.pem" -CAkey "$dir/tls/ca.key" \
      -CAcreateserial -days 30 -extfile "$dir/tls/server.ext" -out "$dir/tls/server.pem" \
      >/dev/null 2>&1
  )
}

make_tls_node() {
  local port
  port=$(new_port)
  echo "$port" >"$dir/tls.port"
  make_certificates
  write_conf tls <<CONF
port 0
tls-port $port
tls-cert-file $dir/tls/server.pem
tls-key-file $dir/tls/server.key
tls-ca-cert-file $dir/tls/ca.pem
tls-auth-clients no
CONF
  start_server tls --tls --cacert "$dir/tls/ca.pem" -h localhost -p "$port"
}

print_env() {
  [ -f "$dir/node.port" ] && echo "QUARNEL_REDIS_ADDR=127.0.0.1:$(cat "$dir/node.port")"
  echo "QUARNEL_REDIS_PASSWORD=$(password)"
  if [ -f "$dir/cluster.addrs" ]; then
    echo "QUARNEL_REDIS_CLUSTER_ADDRS=$(cat "$dir/cluster.addrs")"
    echo "QUARNEL_REDIS_CLUSTER_REPLICAS=$(cat "$dir/cluster.replicas")"
  fi
  if [ -f "$dir/tls.port" ]; then
    echo "QUARNEL_REDIS_TLS_ADDR=localhost:$(cat "$dir/tls.port")"
    echo "QUARNEL_REDIS_CA_FILE=$dir/tls/ca.pem"
    echo "QUARNEL_REDIS_OTHER_CA_FILE=$dir/tls/other-ca.pem"
  fi
}

case "$cmd" in
  start)
    [ -f "$dir/password" ] || (umask 077; random_secret >"$dir/password")
    case "$what" in
      all)
        make_node
        make_cluster 5000
        make_tls_node
        ;;
      node) make_node ;;
      cluster) make_cluster 2000 ;;
      *)
        echo "unknown set $what" >&2
        exit 2
        ;;
    esac
    print_env
    ;;
  restart)
    start_server node -h 127.0.0.1 -p "$(cat "$dir/node.port")"
    print_env
    ;;
  stop)
    for pidfile in "$dir"/*.pid; do
      [ -e "$pidfile" ] && stop_pidfile "$pidfile"
    done
    ;;
  *)
    echo "unknown command $cmd" >&2
    exit 2
    ;;
esac
