#!/usr/bin/env bash
# Sanitizer builds, each in a build directory of its own.
#   tools/sanitize.sh address   AddressSanitizer + UndefinedBehaviorSanitizer, the whole suite
#   tools/sanitize.sh thread    ThreadSanitizer, the threaded suites as whole binaries
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)
supp=$root/tools/sanitizers

configure() {  # dir sanitizers
  cmake -S . -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQSG_SANITIZE="$2" \
    -DQSG_BUILD_BENCHMARKS=OFF -DQSG_WERROR=OFF
}

case "${1:-}" in
address)
  configure build-asan address,undefined
  cmake --build build-asan
  # The program checks every allocation for failure: let a huge one fail as
  # it does without the sanitizer.
  export ASAN_OPTIONS=detect_leaks=1:check_initialization_order=1:strict_init_order=1:allocator_may_return_null=1
  export LSAN_OPTIONS=suppressions=$supp/lsan.supp:print_suppressions=0
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  # Real-time rates are measured under the sanitizer's slowdown too: a case
  # that misses its rate once is run again (a sanitizer report repeats).
  graphics='^(Vk|WindowOnX|WindowGuestFrames|Nv2aWindow|E2EProbe\.Windowed)'
  ctest --test-dir build-asan -j "$jobs" --timeout 600 --output-on-failure --repeat until-pass:3 -E "$graphics"
  # The Mesa drivers of the window and Vulkan cases are unloaded before the
  # leak check, so their caches can be neither named nor suppressed: those
  # cases run with every check but the leak check.
  ASAN_OPTIONS=$ASAN_OPTIONS:detect_leaks=0 ctest --test-dir build-asan -j "$jobs" --timeout 600 --output-on-failure \
    --repeat until-pass:3 -R "$graphics"
  ;;
thread)
  configure build-tsan thread
  export TSAN_OPTIONS="suppressions=$supp/tsan.supp:halt_on_error=1:second_deadlock_stack=1:history_size=7"
  mapfile -t lines < <(grep -v '^#' "$supp/tsan-suites.txt" | grep .)
  targets=()
  for line in "${lines[@]}"; do targets+=("$(basename "${line%% *}")"); done
  cmake --build build-tsan --target "${targets[@]}"
  status=0
  pids=()
  names=()
  logs=$(mktemp -d)
  for line in "${lines[@]}"; do
    bin=${line%% *}
    excluded=${line#* }
    name=$(basename "$bin")
    (cd "build-tsan/$(dirname "$bin")" &&
      QSG_TEST_BIN_DIR=$root/build-tsan timeout 900 "./$name" --gtest_filter="-$excluded" >"$logs/$name.log" 2>&1) &
    pids+=($!)
    names+=("$name")
  done
  for i in "${!pids[@]}"; do
    if wait "${pids[$i]}"; then
      echo "tsan: ${names[$i]} passed"
      continue
    fi
    # A sanitizer report fails the stage at once. A case that only missed a
    # real-time rate under the sanitizer's slowdown gets one more run, alone.
    if ! grep -q "ThreadSanitizer" "$logs/${names[$i]}.log"; then
      line=${lines[$i]}
      bin=${line%% *}
      echo "tsan: ${names[$i]} failed without a report; running it again alone"
      if (cd "build-tsan/$(dirname "$bin")" &&
        QSG_TEST_BIN_DIR=$root/build-tsan timeout 900 "./${names[$i]}" --gtest_filter="-${line#* }" \
          >"$logs/${names[$i]}.log" 2>&1); then
        echo "tsan: ${names[$i]} passed"
        continue
      fi
    fi
    echo "tsan: ${names[$i]} FAILED"
    cat "$logs/${names[$i]}.log"
    status=1
  done
  rm -rf "$logs"
  exit $status
  ;;
*)
  echo "usage: $0 address|thread" >&2
  exit 2
  ;;
esac
