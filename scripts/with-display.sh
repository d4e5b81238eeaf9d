#!/usr/bin/env bash
# Runs one command under a private Xvfb server (and openbox, unless
# BRELVANO_TEST_WM=none), with its own D-Bus session when dbus is installed.
# Used by CTest for every test labelled x11 or webkit, so that tests which
# list or move windows never see each other's windows.
set -uo pipefail

if [[ ${BRELVANO_SHARED_DISPLAY:-} == 1 && -n ${DISPLAY:-} ]]; then
  exec "$@"
fi

tmp=$(mktemp -d)
cleanup() {
  [[ -n ${wm_pid:-} ]] && kill "$wm_pid" 2>/dev/null
  [[ -n ${xvfb_pid:-} ]] && kill "$xvfb_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT

exec 3>"$tmp/display"
Xvfb -displayfd 3 -screen 0 "${BRELVANO_TEST_SCREEN:-1920x1080x24}" -nolisten tcp \
  +extension Composite +extension DAMAGE +extension MIT-SHM +extension RANDR \
  >"$tmp/xvfb.log" 2>&1 &
xvfb_pid=$!
exec 3>&-
for _ in $(seq 1 100); do
  [[ -s "$tmp/display" ]] && break
  sleep 0.05
done
if [[ ! -s "$tmp/display" ]]; then
  echo "with-display: Xvfb did not start" >&2
  cat "$tmp/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$(head -n1 "$tmp/display")"
unset WAYLAND_DISPLAY
export GDK_BACKEND=x11

if [[ ${BRELVANO_TEST_WM:-openbox} == openbox ]]; then
  openbox --sm-disable >"$tmp/openbox.log" 2>&1 &
  wm_pid=$!
  # Wait until the window manager owns the screen so tests see EWMH properties.
  for _ in $(seq 1 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
    sleep 0.05
  done
  # openbox announces itself a moment before it manages new windows; under a
  # loaded machine a test window mapped in that gap stays unmanaged. Map a
  # probe and wait until it shows in the client list.
  if command -v xmessage >/dev/null; then
    xmessage -name brelvano-wm-probe -timeout 10 probe >/dev/null 2>&1 &
    probe_pid=$!
    for _ in $(seq 1 100); do
      xprop -root _NET_CLIENT_LIST 2>/dev/null | grep -q "0x" && break
      sleep 0.05
    done
    kill "$probe_pid" 2>/dev/null
    wait "$probe_pid" 2>/dev/null
    # Let the window manager drop the probe from its lists before the test lists windows.
    for _ in $(seq 1 40); do
      xprop -root _NET_CLIENT_LIST 2>/dev/null | grep -q "0x" || break
      sleep 0.05
    done
  fi
fi

if command -v dbus-run-session >/dev/null; then
  dbus-run-session -- "$@"
else
  "$@"
fi
