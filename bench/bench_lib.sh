# shellcheck shell=bash
# Shared by the benchmark scripts (bench/compare, bench/beacon_memory); sourced,
# not run. They expect $root, $build and a scratch folder $work.

# Serves the page with bench/bench_server and sets $server (its pid),
# $server_log, $origin, $certificate (the stand-in certificate the server uses)
# and $work/flavors.json (every flavor of the shell's test build on $origin).
# The server and $work go when the script exits.
start_bench_server() {
  server_log=$work/server.log
  "$build/bench/bench_server" "$1" >"$server_log" 2>&1 &
  server=$!
  trap 'kill "$server" 2>/dev/null; rm -rf "$work"' EXIT
  for _ in $(seq 100); do
    grep -q '^listening on' "$server_log" && break
    sleep 0.05
  done
  origin=$(sed -n 's/^listening on //p' "$server_log")
  [ -n "$origin" ] || { cat "$server_log" >&2; exit 1; }
  certificate=$(sed -n 's/.*WEXO_STANDIN_CERT_PATH:INTERNAL=//p' "$build/CMakeCache.txt")

  printf '{"prod": {"serverUrl": "%s/", "allowNavigation": ["localhost"], "scheme": "viduroded"},\n' "$origin" >"$work/flavors.json"
  printf ' "dev": {"serverUrl": "%s/", "allowNavigation": ["localhost"], "scheme": "viduroded-dev"},\n' "$origin" >>"$work/flavors.json"
  printf ' "uat": {"serverUrl": "%s/", "allowNavigation": ["localhost"], "scheme": "viduroded-uat"}}\n' "$origin" >>"$work/flavors.json"
}

# The process and all its descendants, from /proc.
process_tree() {
  local -A parent_of
  local file line pid
  local -a fields
  for file in /proc/[0-9]*/stat; do
    { read -r line <"$file"; } 2>/dev/null || continue
    pid=${file#/proc/}
    read -r -a fields <<<"${line##*) }"  # state, parent, ...
    parent_of[${pid%/stat}]=${fields[1]}
  done
  local -A in_tree=([$1]=1)
  local -a queue=("$1")
  while ((${#queue[@]})); do
    echo "${queue[0]}"
    for pid in "${!parent_of[@]}"; do
      if [ "${parent_of[$pid]}" = "${queue[0]}" ] && [ -z "${in_tree[$pid]:-}" ]; then
        in_tree[$pid]=1
        queue+=("$pid")
      fi
    done
    queue=("${queue[@]:1}")
  done
}

# The summed PSS of the processes, in KiB.
pss_kib() {
  local total=0 pid kib
  for pid in "$@"; do
    kib=$(awk '/^Pss:/ { print $2 }' "/proc/$pid/smaps_rollup" 2>/dev/null || true)
    total=$((total + ${kib:-0}))
  done
  echo "$total"
}
