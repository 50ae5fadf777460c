# h2load sending SearchTv with an empty TvName (no database work): one pre-encoded request
# over and over, so that the generator does as little as a client can and a server's maximum
# is its own. Sourced by bench/run and bench/callgrind.sh, after scripts/testenv/quarnel.sh.

# Programs h2load runs under (e.g. nice, taskset), each replacing itself with the next.
h2load_prefix=()

# Runs h2load with OPTIONS against 127.0.0.1:PORT, its output on standard output.
h2load_search_tv() {  # PORT OPTIONS...
  local port=$1 body="$scratch_work/search_tv_empty.bin"
  shift
  # The gRPC message prefix (not compressed, length 0) of an empty SearchTvReq.
  [ -f "$body" ] || printf '\0\0\0\0\0' >"$body"
  "${h2load_prefix[@]}" h2load "$@" -d "$body" -H 'content-type: application/grpc' \
    -H 'te: trailers' "http://127.0.0.1:$port/pb.QuarnelCenter/SearchTv"
}

# Runs h2load sending Auth of the device MAC (at most 127 characters) to 127.0.0.1:PORT.
h2load_auth() {  # PORT MAC OPTIONS...
  local port=$1 mac=$2 body="$scratch_work/auth.bin"
  shift 2
  # The gRPC message prefix (not compressed, the length), then AuthReq field 1 (Mac).
  printf "\\0\\0\\0\\0\\$(printf %03o $((${#mac} + 2)))\\n\\$(printf %03o ${#mac})%s" "$mac" >"$body"
  "${h2load_prefix[@]}" h2load "$@" -d "$body" -H 'content-type: application/grpc' \
    -H 'te: trailers' "http://127.0.0.1:$port/pb.QuarnelCenter/Auth"
}
