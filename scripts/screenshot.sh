#!/usr/bin/env bash
# Takes docs/screenshot.png: korvun with the demo package under Xvfb, after it has patched a
# copy of the demo's Demo.app. Needs a built tree (cmake --build --preset default).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
korvun="${KORVUN:-$root/build/default/src/korvun}"
out="${1:-$root/docs/screenshot.png}"

if [ -z "${KORVUN_SCREENSHOT_INSIDE:-}" ]; then
  export KORVUN_SCREENSHOT_INSIDE=1
  exec xvfb-run -a -s "-screen 0 1040x600x24" "$0" "$out"
fi

work="$(mktemp -d /tmp/Korvun-Demo.XXXX)"
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
cp -a "$root/examples/demo/Demo.app" "$work/Demo.app"
export HOME="$work" LANG=C.UTF-8

openbox >/dev/null 2>&1 &
sleep 1
xsetroot -solid '#5d6d7e'
"$korvun" --resources "$root/examples/demo/Resources" >/dev/null 2>&1 &
main=$(xdotool search --sync --onlyvisible --name '^Demo Updater$' | head -n 1)

# The description shows at launch; close it, then choose the copy in the open panel.
sheet=$(xdotool search --sync --onlyvisible --name '^Informations$' | head -n 1)
xdotool windowactivate --sync "$sheet" key Return
sleep 0.5
xdotool windowactivate --sync "$main" key ctrl+o
panel=$(xdotool search --sync --onlyvisible --name '^Select Demo$' | head -n 1)
sleep 0.5
xdotool windowactivate --sync "$panel" type --delay 5 "$work/Demo.app"
xdotool key Return
sleep 4
xdotool windowmove "$main" 40 50
# The run log beside the window.
xdotool windowactivate --sync "$main" key ctrl+l
logs=$(xdotool search --sync --onlyvisible --name '^Logs$' | head -n 1)
xdotool windowsize "$logs" 520 380 windowmove "$logs" 490 130
sleep 1
import -window root "$out"
echo "screenshot: $out"
