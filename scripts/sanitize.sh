#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer into build-asan/ (or
# $BUILD_DIR) and runs every test under them; the first fault a sanitizer sees fails its test.
# With --thread first, builds with ThreadSanitizer (gcc's -fsanitize=thread) into build-tsan/
# (or $BUILD_DIR) instead and runs the tests of the threaded code: the media, converter,
# container, player and engine tests and the client's that run clean (TSAN_TESTS, a ctest
# pattern, narrows them); any report
# fails its test, TSAN_RUNS=n runs each test n times. Reports inside system libraries are
# suppressed in scripts/tsan.supp, and only those: a call our code hands to another thread through
# Qt's queue says so to the sanitizer (os::handedOff), and a queued signal's order is told by Qt's
# hooks in every program of that build (cmake/tsan/QueueOrder.cpp). The suppression files are checked against
# faults planted in code of ours (tests/sanitize). The road tests fail when the local meeting
# service they start ends badly or prints a sanitizer report.
# Extra arguments go to cmake (CC=clang CXX=clang++ selects clang for a new build folder).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [ "${1:-}" = "--thread" ]; then
  shift
  build="${BUILD_DIR:-$root/build-tsan}"
  BUILD_DIR="$build" bash "$root/scripts/build.sh" -DBUILD_TESTING=ON -DENABLE_TSAN=ON "$@"
  # Every report is kept (halt_on_error=0); any one makes the test's exit code 86.
  export TSAN_OPTIONS="suppressions=$root/scripts/tsan.supp:second_deadlock_stack=1:history_size=4${TSAN_OPTIONS:+:$TSAN_OPTIONS}:exitcode=86"
  media='audio_|test_video_|test_yuvmixer_|test_rtp_|rtpdump|rtmp_|test_rtc_base$|test_comm_annexb$|test_sharing_live$'
  converter='converter_|test_kelpin_|meeting_recording_test$'
  container='kpx_|ostrel_|quarnet_test$'
  player='test_vinsor_'
  engine='ovkengine_tests$|recording_engine_test$|test_videowall$'
  # The client's threaded parts that run clean: the room window, the launch socket and the
  # single-instance lock, the link launcher, the sharing pages, and the web service's client and
  # local service (its parsers, key files, requests, TLS, the profile binding and the service's
  # own tests), the room's recording of real meetings, converted by the converter program, the
  # sign-in page (with the launch receiver's thread), the join and lobby pages, the RTSP client
  # and the log's hiding of secrets.
  client='test_room$|test_room_recording$|test_room_x11$|test_os$|test_druvel$|test_sharing$|test_webservice_|test_signin$|test_join$|test_lobby$|test_rtspclient$|library_log_secrets_test$'
  # The suppressions' own check: a race planted where a queued call lands is reported; and the
  # sanitizer's exit status.
  own='sanitize_'
  tests="${TSAN_TESTS:-^($media|$converter|$container|$player|$engine|$client|$own)}"
  # Half the processors by default: the sanitizer's slowdown loads the machine already, and the
  # exports, players and live streams among these tests keep to real time.
  jobs=$(( $(nproc) / 2 ))
  cd "$build"
  ctest --output-on-failure --no-tests=error -R "$tests" --repeat "until-fail:${TSAN_RUNS:-1}" \
    -j "${CTEST_PARALLEL_LEVEL:-$(( jobs > 0 ? jobs : 1 ))}"
  exit
fi
build="${BUILD_DIR:-$root/build-asan}"
BUILD_DIR="$build" bash "$root/scripts/build.sh" -DBUILD_TESTING=ON -DENABLE_SANITIZERS=ON "$@"
# A report's exit status (86, SANITIZER_EXIT_STATUS in CMakeLists.txt) is added by CTest to every
# test's environment, after these and a user's options; the road tests' programs get it here.
export ASAN_OPTIONS="detect_leaks=1:check_initialization_order=1:detect_stack_use_after_return=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}:exitcode=86"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}:exitcode=86"
export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}:exitcode=86"
cd "$build"
ctest --output-on-failure --no-tests=error -j "${CTEST_PARALLEL_LEVEL:-$(nproc)}"
