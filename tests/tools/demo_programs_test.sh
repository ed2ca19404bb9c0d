#!/usr/bin/env bash
# The demo programs as the demo script uses them: pelk-cli --demo alone makes
# playable clips and runs green, pelk-demo-site prints its address first and serves them, pelk-cli
# downloads one byte for byte, the site ends when its standard input closes, and
# pelk-cli --demo runs its whole batch green.
# Usage: demo_programs_test.sh BIN_DIR SOURCE_DIR
set -euo pipefail
bin=$1
src=$2
work=$(mktemp -d /tmp/pelk-demo-test.XXXXXX)
site_pid=""
cleanup() {
  [ -n "$site_pid" ] && kill "$site_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# pelk-cli --demo on its own, as a new user runs it: from a fresh folder, with
# empty per-user folders and no --demo-root, it makes its media, starts the
# site beside it and runs green.
mkdir -p "$work/fresh/here"
(cd "$work/fresh/here" &&
  XDG_DATA_HOME="$work/fresh/data" XDG_CONFIG_HOME="$work/fresh/config" XDG_CACHE_HOME="$work/fresh/cache" \
    "$bin/pelk-cli" --demo >"$work/fresh.log" 2>&1) || fail "pelk-cli --demo alone: $(tail -30 "$work/fresh.log")"
grep -q "(the failure was meant)" "$work/fresh.log" || fail "no meant failure: $(tail -5 "$work/fresh.log")"
media=$(dirname "$(find "$work/fresh/cache" -name demo1.mp4 | head -1)")
[ -s "$media/demo3.mp4" ] || fail "no demo media in the cache"

# The media it made serve the rest.
mkdir -p "$work/site" "$work/out"
cp -r "$media" "$work/site/media"
duration=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$work/site/media/demo1.mp4")
[ "${duration%%.*}" = 3 ] || fail "demo1.mp4 lasts $duration s"

mkfifo "$work/stdin"
exec 9<>"$work/stdin"
"$bin/pelk-demo-site" --root "$work/site" <"$work/stdin" >"$work/site.log" 2>&1 9>&- &
site_pid=$!
base=""
for _ in $(seq 100); do
  base=$(sed -n '1s/^listening on //p' "$work/site.log")
  [ -n "$base" ] && break
  sleep 0.1
done
[[ "$base" =~ ^http://127\.0\.0\.1:[0-9]+$ ]] || fail "first line: $(head -1 "$work/site.log")"

# Every per-user folder inside the work folder: the test never sees the real home.
export XDG_DATA_HOME="$work/xdg" XDG_CONFIG_HOME="$work/xdg-config" XDG_CACHE_HOME="$work/xdg-cache"
"$bin/pelk-cli" -o "$work/out" --state-dir "$work/state" "$base/media/demo1.mp4" >/dev/null
# Delivered under its title, named after its container.
cmp "$work/out/demo1.mp4" "$work/site/media/demo1.mp4" || fail "download differs"

# pelk-cli --demo: the site in-process, a whole batch with logins, a script
# call, a listing, a failure on purpose and two conversions; green summary.
mkdir -p "$work/batch"
cp -r "$src/tools/demo_site/www/." "$work/site/"
XDG_DATA_HOME="$work/xdg" XDG_CONFIG_HOME="$work/xdg-config" XDG_CACHE_HOME="$work/xdg-cache" \
  "$bin/pelk-cli" --demo --demo-root "$work/site" -o "$work/batch" --state-dir "$work/state2" >"$work/demo.log" 2>&1 ||
  fail "pelk-cli --demo: $(tail -30 "$work/demo.log")"
grep -q "^The demo ran green; the results are in $work/batch\$" "$work/demo.log" || fail "no green line: $(tail -5 "$work/demo.log")"
[ -s "$work/batch/demo1.mp3" ] && [ -s "$work/batch/demo2.webm" ] || fail "the conversions are missing: $(ls "$work/batch")"
cmp -s "$work/batch/Test card with a 440 Hz tone.mp4" "$work/site/media/demo1.mp4" || fail "a page's video differs"

exec 9>&-  # the last writer of the site's stdin goes away
for _ in $(seq 100); do
  # An exited child stays a zombie ("Z") until waited for.
  state=Z
  [ -r "/proc/$site_pid/stat" ] && read -r _ _ state _ <"/proc/$site_pid/stat"
  [ "$state" = Z ] && { site_pid=""; break; }
  sleep 0.1
done
[ -z "$site_pid" ] || fail "the site still runs after its stdin closed"
echo ok
