#!/usr/bin/env bash
# Builds the program and starts it. On a machine without a display it starts a
# private Xvfb with openbox (and a D-Bus session) itself and runs Brelvano there
# with the test-pattern capture backend, so a fresh machine runs out of the box.
set -euo pipefail
cd "$(dirname "$0")/.."

have_display() {
  [[ -n ${DISPLAY:-} ]] || return 1
  if command -v xdpyinfo >/dev/null; then
    xdpyinfo >/dev/null 2>&1
  fi
}

headless=0
if ! have_display; then
  headless=1
  echo "run: no display here; starting Xvfb and openbox and running Brelvano there with BRELVANO_CAPTURE=test"
fi

build_dir=${BUILD_DIR:-build}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo ${CMAKE_ARGS:-}
cmake --build "$build_dir" -j "${JOBS:-$(nproc)}" --target brelvano
program="$build_dir/app/brelvano"

if ((headless)); then
  export BRELVANO_CAPTURE=test
  unset BRELVANO_TEST_WM
  exec bash scripts/with-display.sh "$program" "$@"
fi
if [[ -z ${DBUS_SESSION_BUS_ADDRESS:-} ]] && command -v dbus-run-session >/dev/null; then
  # One instance per session bus: without a bus of our own a second launch
  # could not find the first.
  exec dbus-run-session -- "$program" "$@"
fi
exec "$program" "$@"
