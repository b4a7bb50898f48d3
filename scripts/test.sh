#!/usr/bin/env bash
# The project's test command: installs what a fresh Debian 12 machine lacks,
# builds everything (warnings as errors) and runs every test under a virtual
# display, then builds and runs the tests again with the address and
# undefined-behaviour sanitizers, and then the tests that open no window
# with the thread sanitizer (no display at all: the toolkit's GTK layer is
# not built for that sanitizer and only adds noise). Any report of a
# sanitizer fails its test.
#
# Each pass runs inside a private session bus (dbus-run-session). Without
# one, GTK's file dialog starts a bus of its own through dbus-launch where
# dbus-x11 is installed: that bus belongs to the virtual display, which kills
# the test program when xvfb-run ends it, and a death test's child that starts
# one keeps the test's pipe open until the time-out.
#
#   scripts/test.sh            full run
#   ORV_SKIP_SANITIZE=1 scripts/test.sh   skip both sanitizer passes
set -euo pipefail

cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc)

scripts/install-deps.sh

build() {
  local dir=$1; shift
  cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=Debug -DORV_WERROR=ON "$@"
  cmake --build "$dir" -j "$jobs"
}

run_suite() {
  local dir=$1; shift
  build "$dir" "$@"
  # Every test program may open windows; give them one display server.
  (cd "$dir" && xvfb-run -a -s "-screen 0 1280x1024x24" \
      dbus-run-session -- ctest --output-on-failure -j "$jobs" --timeout 600)
}

# The tests that open no window, without a display.
run_tsan_suite() {
  local dir=$1
  build "$dir" -DORV_TSAN=ON
  (cd "$dir" && env -u DISPLAY -u WAYLAND_DISPLAY \
      TSAN_OPTIONS="suppressions=$root/scripts/tsan.supp second_deadlock_stack=1 halt_on_error=0 exitcode=66" \
      dbus-run-session -- ctest --output-on-failure -j "$jobs" --timeout 900 -LE '^ui$')
}

run_suite "$root/build"
if [ "${ORV_SKIP_SANITIZE:-0}" != "1" ]; then
  ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_suite "$root/build-sanitize" -DORV_SANITIZE=ON
  run_tsan_suite "$root/build-tsan"
fi
echo "All tests passed."
