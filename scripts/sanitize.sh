#!/bin/sh
# Sanitizer builds of the whole tree:
#   build-asan  AddressSanitizer and UndefinedBehaviorSanitizer, the whole test suite;
#   build-tsan  ThreadSanitizer, the tests whose programs run several threads (the installer scenarios and
#               automatic runs under kvrim-sim, the key scripts and keyboard driver, windows, controls and
#               message boxes, locks, the receiver update program).
# Every sanitizer report fails its test. Prints how long each part took. The address build also checks
# conversions of floating-point values that do not fit their integer type (GCC keeps that check apart).
#   scripts/sanitize.sh [asan|tsan|all]      (default all; KVRIM_JOBS sets the build's jobs, default 2)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${KVRIM_JOBS:-2}
what=${1:-all}
threaded='InstallerScenario|Installer/|KvrimSim|KeyScript|KeyboardDriver|Window|Control|Box|Lock|KernelMutex|UpdateTool|PowerLoss'

# Leaks inside the host's font library (fontconfig, which the screen pictures use) are not ours.
suppressions=$root/build-asan.lsan-suppressions
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$suppressions:print_suppressions=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# A power-off ends a program at once, as on the terminal, with its threads still there: not a leak to report.
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:report_thread_leaks=0}

timed() {
    label=$1
    shift
    start=$(date +%s)
    status=0
    "$@" || status=$?
    echo "sanitize: $label took $(($(date +%s) - start)) s"
    return $status
}

configure() {
    cmake -S "$root" -B "$1" -DCMAKE_BUILD_TYPE=Debug -DKVRIM_WERROR=OFF -DKVRIM_SANITIZE="$2" >"$1.configure.log"
}

run_asan() {
    printf 'leak:libfontconfig.so\n' >"$suppressions"
    timed "asan configure" configure "$root/build-asan" address,undefined,float-cast-overflow || return
    timed "asan build" cmake --build "$root/build-asan" -j"$jobs" || return
    timed "asan tests" ctest --test-dir "$root/build-asan" -j"$jobs" --output-on-failure
}

run_tsan() {
    timed "tsan configure" configure "$root/build-tsan" thread || return
    timed "tsan build" cmake --build "$root/build-tsan" -j"$jobs" || return
    timed "tsan tests" ctest --test-dir "$root/build-tsan" -j"$jobs" --output-on-failure -R "$threaded"
}

case $what in
    asan) run_asan ;;
    tsan) run_tsan ;;
    all)
        # Both builds run even when the first fails; a failure of either fails the whole.
        asan_status=0
        run_asan || asan_status=$?
        run_tsan
        exit $asan_status
        ;;
    *) echo "usage: scripts/sanitize.sh [asan|tsan|all]" >&2; exit 2 ;;
esac
