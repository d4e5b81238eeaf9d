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

# Runs `$2...` until it succeeds, for at most $1 seconds; whether it did. The bounds are in
# seconds, not tries: on a loaded machine one xprop can take a second.
within() {
  local until=$((SECONDS + $1))
  shift
  until "$@"; do
    ((SECONDS >= until)) && return 1
    sleep 0.05
  done
}

exec 3>"$tmp/display"
Xvfb -displayfd 3 -screen 0 "${BRELVANO_TEST_SCREEN:-1920x1080x24}" -nolisten tcp \
  +extension Composite +extension DAMAGE +extension MIT-SHM +extension RANDR \
  >"$tmp/xvfb.log" 2>&1 &
xvfb_pid=$!
exec 3>&-
display_written() { [[ -s "$tmp/display" ]]; }
if ! within 30 display_written; then
  echo "with-display: Xvfb did not start" >&2
  cat "$tmp/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$(head -n1 "$tmp/display")"
unset WAYLAND_DISPLAY
export GDK_BACKEND=x11
# No accessibility bus: GTK would have the session bus below start at-spi-bus-launcher and
# at-spi2-registryd, which inherit the test's output and under load can outlive the test
# by minutes, so CTest waits for its output to end long after the test did.
export NO_AT_BRIDGE=1

wm_owns_screen() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; }
lists_a_client() { xprop -root _NET_CLIENT_LIST 2>/dev/null | grep -q "0x"; }
lists_no_client() { ! lists_a_client; }

if [[ ${BRELVANO_TEST_WM:-openbox} == openbox ]]; then
  openbox --sm-disable >"$tmp/openbox.log" 2>&1 &
  wm_pid=$!
  # Wait until the window manager owns the screen so tests see EWMH properties.
  within 30 wm_owns_screen || echo "with-display: openbox did not take the screen within 30 s" >&2
  # openbox announces itself a moment before it manages new windows; under a
  # loaded machine a window mapped in that gap stays unmanaged. Map a probe and
  # wait until it shows in the client list; one left unmanaged gives way to another.
  if command -v xmessage >/dev/null; then
    managed=0
    for _ in 1 2 3; do
      xmessage -name brelvano-wm-probe probe >/dev/null 2>&1 &
      probe_pid=$!
      within 10 lists_a_client && managed=1
      kill "$probe_pid" 2>/dev/null
      wait "$probe_pid" 2>/dev/null
      ((managed)) && break
    done
    if ((!managed)); then
      echo "with-display: openbox manages no window; its log:" >&2
      cat "$tmp/openbox.log" >&2
    fi
    # Let the window manager drop the probe from its lists before the test lists windows.
    within 10 lists_no_client
  fi
fi

if command -v dbus-run-session >/dev/null; then
  dbus-run-session -- "$@"
else
  "$@"
fi
