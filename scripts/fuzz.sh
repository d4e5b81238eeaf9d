#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in a build folder of their own and
# runs each for a while (FUZZ_SECONDS, default 60). Fails on any crash, leak,
# sanitizer report or input slower than 10 s.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${FUZZ_BUILD_DIR:-build-fuzz}
seconds=${FUZZ_SECONDS:-60}
jobs=${JOBS:-4}
cc=${FUZZ_CC:-clang-14}
cxx=${FUZZ_CXX:-clang++-14}

cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
  -DBRELVANO_FUZZ=ON -DBRELVANO_WITH_DESKTOP=OFF -DBRELVANO_WITH_UI=OFF -DBRELVANO_BENCH=OFF
targets=(brelvano_fuzz_settings brelvano_fuzz_color)
cmake --build "$build_dir" -j "$jobs" --target "${targets[@]}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# The fuzzers are single-threaded: with a processor for each they run side by side, each for
# its full time, and their output is shown one after the other once both have ended.
names=(settings color)
parallel=${FUZZ_PARALLEL:-$(( $(nproc) >= ${#names[@]} ? 1 : 0 ))}
pids=()
for name in "${names[@]}"; do
  corpus="$build_dir/fuzz-corpus/$name"
  artifacts="$build_dir/fuzz-artifacts/$name/"
  mkdir -p "$corpus" "$artifacts"
  dict=()
  if [[ -f "core/fuzz/$name.dict" ]]; then
    dict=(-dict="core/fuzz/$name.dict")
  fi
  echo "fuzz: $name for ${seconds}s"
  # New inputs go to the build folder's corpus; the checked-in seeds are read only.
  run=("$build_dir/core/fuzz/brelvano_fuzz_$name" -max_total_time="$seconds" -timeout=10
    -max_len=8192 -print_final_stats=1 -artifact_prefix="$artifacts" "${dict[@]}"
    "$corpus" "core/fuzz/corpus/$name")
  if [[ $parallel == 1 ]]; then
    "${run[@]}" >"$build_dir/fuzz-$name.log" 2>&1 &
    pids+=($!)
  else
    "${run[@]}"
  fi
done
if [[ $parallel == 1 ]]; then
  failed=0
  for i in "${!names[@]}"; do
    status=0
    wait "${pids[$i]}" || status=$?
    echo "fuzz: ${names[$i]}"
    cat "$build_dir/fuzz-${names[$i]}.log"
    if [[ $status != 0 ]]; then
      echo "fuzz: ${names[$i]} failed ($status)"
      failed=1
    fi
  done
  [[ $failed == 0 ]] || exit 1
fi
echo "fuzz: no crashes"
