# Shared by the text benchmark cases (sourced, not run; not executable on purpose).
TEXT_TOOL=$PELK_BENCH_BUILD/bench/bench_text_tool

# text_page: path of the 5 MB HTML page, written once per run.
text_page() {
  local page=$PELK_BENCH_WORK/text_page.html
  [ -f "$page" ] || python3 "$(dirname "${BASH_SOURCE[0]}")/../text_page.py" "$page"
  echo "$page"
}

# best_seconds N COMMAND-LINE: the fastest of N wall-clock runs of a shell command line.
best_seconds() {
  local n=$1 line=$2 times=()
  for _ in $(seq "$n"); do times+=("$(seconds bash -c "$line")"); done
  python3 -c 'import sys; print(min(map(float, sys.argv[1:])))' "${times[@]}"
}

# same_output NAME A B: stops the case when two outputs differ (a fast wrong answer is no figure).
same_output() {
  if ! cmp -s "$2" "$3"; then
    echo "$1: ours and the reference disagree ($2 vs $3)" >&2
    exit 1
  fi
}
