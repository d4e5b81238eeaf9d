#!/usr/bin/env bash
# Builds the program and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${BUILD_DIR:-build}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build_dir" -j "$(nproc)"
if [[ -x "$build_dir/app/brelvano" ]]; then
  exec "$build_dir/app/brelvano" "$@"
fi
echo "run: the program is not built yet; everything else was built"
