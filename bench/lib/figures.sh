# The figures of bench/run and the run files they come from. Sourced by bench/run.
#
# A figure is printed as one "name value" line when measured (with "  # note" when it has
# one), "name n/a (reason)" when its step could not measure it, and again as a row of the
# summary table at the end, in the order reported. A run file holds the "name value" lines
# of one run of a tool (loadgen, direct_mysql_client, h2load read by bench_stats), with the
# lines the script adds after it (server_cpu, calls_per_cpu_sec).

declare -A fig_value fig_note fig_goal
fig_order=()

# The goal a figure is held to, such as ">= 0.85": printed after its value and in the
# summary's goal column. Steps declare their goals when sourced.
goal() {  # NAME TEXT
  fig_goal[$1]=$2
}

report() {  # NAME VALUE [NOTE]
  fig_order+=("$1")
  fig_value[$1]=$2
  fig_note[$1]=${3:-}
  local note=${3:-}
  if [ -n "${fig_goal[$1]:-}" ]; then note="goal ${fig_goal[$1]}${note:+; $note}"; fi
  if [ -n "$note" ]; then echo "$1 $2  # $note"; else echo "$1 $2"; fi
}

na() {  # NAME REASON
  fig_order+=("$1")
  fig_value[$1]=n/a
  fig_note[$1]=$2
  echo "$1 n/a ($2)"
}

all_na() {  # REASON NAME...
  local reason=$1 name
  shift
  for name in "$@"; do na "$name" "$reason"; done
}

# The table of every figure reported. A column is one more field in report(), na() and here.
summary() {
  echo
  echo "| figure                                 | value      | goal    | note"
  echo "|----------------------------------------|------------|---------|-----"
  local name
  for name in "${fig_order[@]}"; do
    printf '| %-38s | %-10s | %-7s | %s\n' "$name" "${fig_value[$name]}" \
      "${fig_goal[$name]:-}" "${fig_note[$name]}"
  done
}

# The value of KEY in a run file; empty when the file or the line is missing.
get() {  # FILE KEY
  local k v
  [ -f "$1" ] || return 0
  while read -r k v; do
    if [ "$k" = "$2" ]; then
      echo "$v"
      return 0
    fi
  done <"$1"
}

# True when the run had a successful call.
ok_calls() {  # FILE
  local n
  n=$(get "$1" calls_ok)
  [ -n "$n" ] && [ "$n" -gt 0 ]
}

# KEY of a run with a successful call, or "-" (bench_stats' "no figure").
figure_of() {  # FILE KEY
  local v=""
  if ok_calls "$1"; then v=$(get "$1" "$2"); fi
  echo "${v:--}"
}

# bench_stats COMMAND over KEY of each run file, in the order given.
stats_of() {  # COMMAND KEY FILE...
  local command=$1 key=$2 f values=()
  shift 2
  for f in "$@"; do values+=("$(figure_of "$f" "$key")"); done
  "$bench_stats" "$command" "${values[@]}"
}

# The median of the figures given.
median_of() {  # FIGURE...
  local median _
  read -r median _ < <("$bench_stats" median "$@") && echo "$median"
}

# Why a run produced no successful call, in a few words.
why_failed() {  # FILE
  local out=$1 line
  line=$(grep -m1 '^error ' "$out" 2>/dev/null) && { echo "${line#error }"; return; }
  line=$(grep -m1 '^error_code_' "$out" 2>/dev/null) && {
    line=${line#error_code_}
    echo "answered code ${line%% *} ${line#* }"
    return
  }
  echo "no successful call (see ${out##*/})"
}

# Why the last of the runs without a successful call failed; empty when every run had one.
why_last_failed() {  # FILE...
  local f reason=""
  for f in "$@"; do
    if [ -n "$f" ] && ! ok_calls "$f"; then reason=$(why_failed "$f"); fi
  done
  echo "$reason"
}
