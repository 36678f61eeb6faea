#!/bin/sh
# Builds the fuzz entry points with clang and libFuzzer (address and undefined-behaviour sanitizers) into
# build-fuzz and runs each one after the other for SECONDS (default 60). Without clang it does nothing.
#   fuzz/run.sh [SECONDS] [TARGET...]      e.g. fuzz/run.sh 600 ini_section
# New inputs collect in build-fuzz/corpus/<target>, crashes in build-fuzz/artifacts/<target>/; an input worth
# keeping goes to fuzz/regressions/<target>/, where the normal build's tests run it too.
# KVRIM_FUZZ_KEEP_GOING=1 runs each target in libFuzzer's fork mode, which goes on after a finding.
set -eu
seconds=${1:-60}
[ $# -gt 0 ] && shift
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KVRIM_FUZZ_BUILD:-$root/build-fuzz}

if ! command -v clang >/dev/null 2>&1 || ! command -v clang++ >/dev/null 2>&1; then
    echo "fuzz: clang not found, skipped"
    exit 0
fi

targets=${*:-$(sed -n 's/^ *"\([a-z0-9_]*\)|.*/\1/p' "$root/fuzz/targets.cmake")}
flags="-O1 -g -fno-omit-frame-pointer -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DKVRIM_FUZZ=ON \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" >"$build.configure.log" 2>&1 ||
    { cat "$build.configure.log"; exit 1; }
for target in $targets; do
    cmake --build "$build" -j2 --target "fuzz_$target" >"$build.build.log" 2>&1 ||
        { tail -40 "$build.build.log"; exit 1; }
done

status=0
keep_going=
[ "${KVRIM_FUZZ_KEEP_GOING:-0}" = 1 ] && keep_going="-fork=1 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
for target in $targets; do
    mkdir -p "$build/corpus/$target" "$build/artifacts/$target"
    log="$build/fuzz_$target.log"
    # Findings of earlier runs stay in the folder; only those newer than this mark are counted.
    started="$build/artifacts/$target.started"
    touch "$started"
    echo "fuzz: $target for ${seconds}s"
    if ! "$build/bin/fuzz_$target" -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=1024 \
        -print_final_stats=1 -artifact_prefix="$build/artifacts/$target/" $keep_going \
        "$build/corpus/$target" "$root/fuzz/corpus/$target" >"$log" 2>&1; then
        status=1
        echo "fuzz: $target FOUND A FAULT, see $log"
        grep -m1 -A12 "ERROR\|runtime error\|deadly signal" "$log" || true
    fi
    grep -E "cov:" "$log" | tail -1 | sed "s/^/  /" || true
    grep -E "stat::number_of_executed_units|stat::peak_rss_mb" "$log" | sed "s/^/  /" || true
    echo "  findings: $(find "$build/artifacts/$target" -type f -newer "$started" | wc -l)"
done
exit $status
