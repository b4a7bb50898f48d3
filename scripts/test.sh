#!/usr/bin/env bash
# The project's test command: installs what a fresh Debian 12 machine lacks,
# builds everything (warnings as errors) and runs every test under a virtual
# display, then builds and runs the tests again with the address and
# undefined-behaviour sanitizers.
#
#   scripts/test.sh            full run
#   ORV_SKIP_SANITIZE=1 scripts/test.sh   skip the sanitizer pass
set -euo pipefail

cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc)

scripts/install-deps.sh

run_suite() {
  local dir=$1; shift
  cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=Debug -DORV_WERROR=ON "$@"
  cmake --build "$dir" -j "$jobs"
  # Every test program may open windows; give them one display server.
  (cd "$dir" && xvfb-run -a -s "-screen 0 1280x1024x24" \
      ctest --output-on-failure -j "$jobs" --timeout 600)
}

run_suite "$root/build"
if [ "${ORV_SKIP_SANITIZE:-0}" != "1" ]; then
  ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_suite "$root/build-sanitize" -DORV_SANITIZE=ON
fi
echo "All tests passed."
