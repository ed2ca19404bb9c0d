#!/usr/bin/env bash
# The launcher entry installed with the program: it is a valid entry (when
# desktop-file-validate is there), and xdg-open hands it a link, which reaches
# the program as one argument of its own. A stub named Pelk on PATH records what
# it was started with. Exits 77 (skipped) without xdg-open.
# Usage: desktop_entry_test.sh DESKTOP_FILE
set -euo pipefail
entry=$1
command -v xdg-open >/dev/null && command -v xdg-mime >/dev/null || { echo "SKIPPED: no xdg-utils"; exit 77; }
if command -v desktop-file-validate >/dev/null; then desktop-file-validate "$entry"; fi

work=$(mktemp -d /tmp/pelk-desktop-test.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/data/applications" "$work/config" "$work/bin"
cp "$entry" "$work/data/applications/pelk.desktop"
cat >"$work/bin/Pelk" <<STUB
#!/bin/sh
for a in "\$@"; do printf '%s\n' "\$a"; done >"$work/argv.tmp"
mv "$work/argv.tmp" "$work/argv"
STUB
chmod +x "$work/bin/Pelk"
export XDG_DATA_HOME=$work/data XDG_DATA_DIRS=$work/data XDG_CONFIG_HOME=$work/config XDG_CONFIG_DIRS=$work/config
export PATH=$work/bin:$PATH HOME=$work
# No desktop session: xdg-open reads the entry itself. It asks for the
# handler only when a display is named; none is ever opened.
unset XDG_CURRENT_DESKTOP DESKTOP_SESSION GNOME_DESKTOP_SESSION_ID KDE_FULL_SESSION WAYLAND_DISPLAY BROWSER
export DISPLAY=:99
xdg-mime default pelk.desktop x-scheme-handler/http
[ "$(xdg-mime query default x-scheme-handler/http)" = pelk.desktop ] || { echo "FAIL: not the http handler"; exit 1; }

link='http://127.0.0.1/watch?v=1&list=a b'
xdg-open "$link"
for _ in $(seq 100); do [ -f "$work/argv" ] && break; sleep 0.05; done
got=$(cat "$work/argv" 2>/dev/null || echo "(not started)")
want="$link"
[ "$got" = "$want" ] || { echo "FAIL: started with [$got], want [$want]"; exit 1; }
echo "ok: xdg-open started Pelk with $got"
