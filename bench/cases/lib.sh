# Shared by the benchmark cases (sourced, not run).
# ratio_line NAME OURS REF [smaller_is_better=1]: prints "NAME ours=X ref=Y ratio=Z",
# where ratio = ref/ours for times and sizes, so > 1 means we are faster or smaller.
ratio_line() {
  python3 - "$@" <<'PY'
import sys
name, ours, ref = sys.argv[1], float(sys.argv[2]), float(sys.argv[3])
ratio = ref / ours if ours > 0 else float('inf')
print(f"{name} ours={ours:.4g} ref={ref:.4g} ratio={ratio:.3f}")
PY
}

# peak_rss_kb CMD...: runs CMD and prints its peak resident set in KiB on fd 3.
peak_rss_kb() {
  /usr/bin/time -f '%M' -o "$PELK_BENCH_WORK/rss" "$@" >/dev/null
  cat "$PELK_BENCH_WORK/rss"
}

# seconds CMD...: wall time of CMD in seconds.
seconds() {
  local t0 t1
  t0=$(date +%s.%N)
  "$@" >/dev/null
  t1=$(date +%s.%N)
  python3 -c "print($t1-$t0)"
}
