# Sourced by bench/cases/script_*: runs one ours/Lua pair of bench_script and
# prints its ratio line. CPU time, not wall time: the machine is shared, and
# both sides are single-threaded.
script_pair() {
  local name=$1 prefix=$2 json
  json=$("$PELK_BENCH_BUILD/bench/bench_script" --benchmark_filter="^${prefix}_(ours|lua)\$" \
    --benchmark_format=json --benchmark_min_time=1 2>/dev/null)
  read -r ours ref < <(python3 -c '
import json, sys
runs = {b["name"]: b["cpu_time"] for b in json.load(sys.stdin)["benchmarks"]}
print(runs[sys.argv[1] + "_ours"], runs[sys.argv[1] + "_lua"])' "$prefix" <<<"$json")
  ratio_line "$name" "$ours" "$ref"
}
