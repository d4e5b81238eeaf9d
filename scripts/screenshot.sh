#!/usr/bin/env bash
# Makes docs/screenshot.png, the README's picture: the real program on a private Xvfb with
# openbox, Brelvano Studio on the left beside Brelvano Presenter showing two xterms live.
# The program is driven as the program tests drive it: WebKitWebDriver starts
# `brelvano --automation` and the commands go in through Studio's page.
#   bash scripts/screenshot.sh [build folder]   (default: build; needs the program built)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
program=$build/app/brelvano
out=$root/docs/screenshot.png
[[ -x $program ]] || { echo "screenshot: no program at $program (build it first)" >&2; exit 1; }
for tool in WebKitWebDriver curl python3 xdotool wmctrl xterm import convert; do
  command -v "$tool" >/dev/null || { echo "screenshot: $tool is missing (bash scripts/deps.sh)" >&2; exit 1; }
done

# Once more, on a display of its own.
if [[ -z ${BRELVANO_SCREENSHOT_DISPLAY:-} ]]; then
  export BRELVANO_SCREENSHOT_DISPLAY=1 BRELVANO_TEST_SCREEN=2240x1000x24
  exec bash "$root/scripts/with-display.sh" bash "$0" "$build"
fi

home=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$home"
}
trap cleanup EXIT

# Waits up to $1 seconds for `$2...` to succeed.
within() {
  local until=$((SECONDS + $1))
  shift
  until "$@"; do
    ((SECONDS >= until)) && return 1
    sleep 0.2
  done
}

# Private settings: a 720p canvas; no floating remote, window toolbars or highlight frames in
# the picture.
mkdir -p "$home/config/com.tivrelund.brelvano" "$home/data" "$home/cache"
cat >"$home/config/com.tivrelund.brelvano/settings.json" <<'JSON'
{"hideNonWorkApps": false, "outputResolution": "720p", "showFloatingRemote": false, "liveNudge": false,
 "showWindowTools": false, "highlightSharedWindows": false}
JSON
export HOME=$home XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache
export NO_AT_BRIDGE=1 BRELVANO_LOG_STYLE=never
unset BRELVANO_CAPTURE BRELVANO_LOG

# Two windows to present.
xterm -T "notes.md - editor" -geometry 80x24+40+60 -fa Monospace -fs 11 -bg '#fdf6e3' -fg '#36454f' \
  -e sh -c 'printf "# Quarterly review\n\n- Revenue up 12%%\n- Two new hires in support\n- Launch moved to May\n\nOpen questions:\n  1. Pricing for teams\n  2. Mobile roadmap\n"; exec sleep 600' &
pids+=($!)
xterm -T "build - terminal" -geometry 80x24+1000+160 -fa Monospace -fs 11 -bg '#1e1e2e' -fg '#cdd6f4' \
  -e sh -c 'printf "$ make test\n[ 12%%] Building core\n[ 48%%] Building app\n[100%%] Linking brelvano\n\n  214 tests passed\n\n$ "; exec sleep 600' &
pids+=($!)
within 30 bash -c 'xdotool search --name "^notes.md - editor$" && xdotool search --name "^build - terminal$"' >/dev/null

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
WebKitWebDriver --port="$port" >"$home/program.log" 2>&1 &
pids+=($!)
base=http://127.0.0.1:$port
within 30 curl -sf "$base/status" >/dev/null

caps=$(python3 -c 'import json, sys; print(json.dumps({"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {"binary": sys.argv[1], "args": ["--automation"]}}}}))' "$program")
session=$(curl -sf -X POST -H 'Content-Type: application/json' -d "$caps" --max-time 120 "$base/session" |
  python3 -c 'import json, sys; print(json.load(sys.stdin)["value"]["sessionId"])')
at=$base/session/$session
on_studio() { curl -sf "$at/url" | grep -q '"brelvano://localhost/'; }
within 60 on_studio
curl -sf -X POST -H 'Content-Type: application/json' -d '{"script": 120000}' "$at/timeouts" >/dev/null

# Runs page script $1 (with `done` as its callback) and prints what it passed.
run() {
  python3 -c 'import json, sys; print(json.dumps({"script": "const done = arguments[arguments.length - 1];" + sys.argv[1], "args": []}))' "$1" |
    curl -sf -X POST -H 'Content-Type: application/json' -d @- --max-time 120 "$at/execute/async" |
    python3 -c 'import json, sys; print(json.dumps(json.load(sys.stdin)["value"]))'
}
invoke() { run "window.__BRELVANO_IPC__.invoke('$1', $2).then((v) => done('ok ' + JSON.stringify(v)), (e) => done('err ' + JSON.stringify(e)));"; }

invoke complete_onboarding '{}' >/dev/null
run 'location.reload(); done(1);' >/dev/null
page_ready() { [[ $(run "done(document.readyState === 'complete' && !document.querySelector('.onboarding') && !!window.__BRELVANO_IPC__);") == true ]]; }
within 60 page_ready

windows=$(invoke list_windows '{includeTestPatterns: false}' | python3 -c '
import json, sys
answer = json.loads(sys.stdin.read())
listed = json.loads(answer[3:]) if answer.startswith("ok ") else []
ids = {w["title"]: w["id"] for w in listed}
print(json.dumps([ids[t] for t in ("notes.md - editor", "build - terminal") if t in ids]))')
[[ $windows == \[*,*\] ]] || { echo "screenshot: the xterms are not listed: $windows" >&2; exit 1; }
started=$(invoke start_session "{request: {windows: $windows, present: true, layout: 'autoGrid'}}")
[[ $started == '"ok '* ]] || { echo "screenshot: start_session: $started" >&2; exit 1; }
invoke set_sharing '{sharing: true}' >/dev/null

# Studio on the left, the Presenter on the right at the output's size or more (a smaller one
# is warned about); the xterms stay behind them.
within 30 xdotool search --name '^Brelvano Presenter$' >/dev/null
wmctrl -r 'Brelvano Studio' -e 0,0,0,900,970
wmctrl -r 'Brelvano Presenter' -e 0,920,110,1300,760
wmctrl -a 'Brelvano Studio'
wmctrl -a 'Brelvano Presenter'
# Give the canvas and Studio's page time to draw their last frames.
sleep 8

mkdir -p "$(dirname "$out")"
import -window root png:- | convert png:- -strip -resize 1600x -colors 256 "PNG8:$out"
echo "screenshot: $out ($(stat -c %s "$out") bytes)"
