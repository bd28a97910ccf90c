#!/usr/bin/env bash
# Takes the screenshots of the seven installation wizard pages (docs/installer-page-N.png): runs the
# program for a user of its own (HOME and the XDG folders in a temporary folder) on a private Xvfb
# display, walks through the pages with the keyboard and cancels on the last one, so nothing is
# installed. Usage: scripts/wizard_screenshots.sh [path/to/ambrelle]
set -euo pipefail
cd "$(dirname "$0")/.."
program=$(realpath "${1:-build/dev/ambrelle}")
work=$(mktemp -d)
trap 'kill "${app:-}" "${xvfb:-}" 2>/dev/null || true; rm -rf "$work"' EXIT
display=""
for n in $(seq $((300 + $$ % 300)) 999); do
  [[ -e /tmp/.X$n-lock ]] && continue
  display=:$n
  break
done
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 100); do [[ -S /tmp/.X11-unix/X${display#:} ]] && break; sleep 0.05; done
export DISPLAY=$display
mkdir -p "$work/home" "$work/run" && chmod 700 "$work/run"
env -i PATH=/usr/bin:/bin DISPLAY="$display" HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" \
  XDG_DATA_HOME="$work/home/.local/share" XDG_RUNTIME_DIR="$work/run" TMPDIR="$work" "$program" >"$work/out.log" 2>&1 &
app=$!
wizard=$(xdotool search --sync --name '^Ambrelle Installation$' | head -1)
shot() {
  sleep 0.5  # the page is drawn after the key's event is handled
  import -window "$wizard" "docs/installer-page-$1.png"
}
xdotool windowfocus --sync "$wizard"
shot 1
# Nothing is chosen on the agreement page: Tab from the text to "Yes" and Space choose it.
xdotool windowfocus --sync "$wizard" key Tab space
for page in 2 3 4 5 6 7; do
  xdotool windowfocus --sync "$wizard" key alt+n
  shot "$page"
done
xdotool windowfocus --sync "$wizard" key Escape
echo "wrote docs/installer-page-1.png ... docs/installer-page-7.png" >&2
