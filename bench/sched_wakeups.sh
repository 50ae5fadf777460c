#!/usr/bin/env bash
# bench/sched_wakeups.sh: where the wake-ups of a call go, from a scheduler trace.
#
#   bash bench/sched_wakeups.sh SECONDS CLIENT=PID SERVER=PID [NAME=PID ...]
#
# Start a closed-loop load first (for example loadgen at 1 call in flight against quarnel,
# or direct_mysql_client), then run this while it runs: it records every scheduler event of
# the machine for SECONDS (`perf sched record -a`, as root), and prints, per call, how often
# a thread of one process woke a thread of another (or of its own), named NAME/thread-name,
# and how often each thread was switched out. Wake-ups that involve a process not named
# (interrupts landing while a named thread runs, other work on the machine) are left out.
# A call is one wake-up of a CLIENT thread by a thread of any other named process (the
# answer arriving), so the client must wait for each answer, as a closed loop at low
# concurrency does. On loopback the sender of a packet is the waker of its receiver, so the
# pairs read as the hand-offs of the call: client -> server (request), server threads among
# themselves, server <-> database, server -> client (answer).
set -euo pipefail

seconds=${1:?usage: sched_wakeups.sh SECONDS CLIENT=PID SERVER=PID [NAME=PID ...]}
shift
roles=("$@")
[ "${#roles[@]}" -ge 2 ] || { echo "usage: sched_wakeups.sh SECONDS CLIENT=PID SERVER=PID [NAME=PID ...]" >&2; exit 2; }
command -v perf >/dev/null || { echo "perf is missing (Debian package linux-perf)" >&2; exit 1; }

work=$(mktemp -d /tmp/quarnel-sched.XXXXXX)
trap 'rm -rf "$work"' EXIT
perf sched record -a -o "$work/sched.data" -- sleep "$seconds" >/dev/null 2>&1
perf sched timehist -w -i "$work/sched.data" >"$work/timehist" 2>/dev/null

# timehist lines: TIME [CPU] comm[tid/pid] ... ; wake-up lines end in "awakened: comm[tid/pid]".
awk -v roles="${roles[*]}" '
  BEGIN {
    n = split(roles, r, " ")
    for (i = 1; i <= n; i++) { split(r[i], kv, "="); role[kv[2]] = kv[1]; if (i == 1) client = kv[1] }
  }
  # "comm[tid/pid]" or "comm[tid]" -> role/comm (numbers at the end of a name dropped).
  function who(task,    m, comm, ids, tid, pid) {
    if (!match(task, /\[[0-9]+(\/[0-9]+)?\]$/)) return "other"
    comm = substr(task, 1, RSTART - 1); ids = substr(task, RSTART + 1, RLENGTH - 2)
    split(ids, m, "/"); tid = m[1]; pid = (2 in m) ? m[2] : (tid in pid_of ? pid_of[tid] : tid)
    if (2 in m) pid_of[tid] = pid
    if (tid == 0 || comm ~ /^<idle>|^swapper/) return "idle"
    sub(/[0-9]+$/, "N", comm)
    return ((pid in role) ? role[pid] : "other") "/" comm
  }
  $1 ~ /^[0-9]+\.[0-9]+$/ {
    line = $0; sub(/^ *[0-9.]+ +\[[0-9]+\] +/, "", line)
    if (!match(line, /\[[0-9]+(\/[0-9]+)?\]/)) next
    task = substr(line, 1, RSTART + RLENGTH - 1); rest = substr(line, RSTART + RLENGTH)
    gsub(/^ +/, "", task); a = who(task)
    if (rest ~ /awakened: /) {
      sub(/.*awakened: /, "", rest); gsub(/ +$/, "", rest); b = who(rest)
      pair[a " -> " b]++
      split(a, ra, "/"); split(b, rb, "/")
      if (rb[1] == client && ra[1] != client && ra[1] != "other" && ra[1] != "idle") calls++
    } else {
      out[a]++
    }
  }
  END {
    if (calls == 0) { print "no answers seen: is the client waiting on a named server?"; exit 1 }
    printf "calls %d\nwake-ups per call (waker -> woken)\n", calls
    for (p in pair) if (pair[p] / calls >= 0.02 && p !~ /other|idle/) printf "  %6.2f  %s\n", pair[p] / calls, p | "sort -rn"
    close("sort -rn")
    print "times switched out per call"
    for (t in out) if (out[t] / calls >= 0.02 && t !~ /^(other|idle)/) printf "  %6.2f  %s\n", out[t] / calls, t | "sort -rn"
    close("sort -rn")
  }' "$work/timehist"
