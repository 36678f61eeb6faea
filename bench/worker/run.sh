#!/usr/bin/env bash
# Benchmarks of the flash worker, each printed as a ratio measured in this run (the best of three tries):
#   -w of a 256 MiB image against cp of the same file                      goal <= 2.5
#   the worker's file search against grep -c -F on 256 MiB without the text   goal <= 1.0
#   peak RSS of kvrim-worker writing a 64 MiB and a 512 MiB image           goal: equal within 1 MiB, < 16 MiB
# Usage: bench/worker/run.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:?usage: run.sh BUILD_DIR}" && pwd)
bin=$build/bin
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d /tmp/kvrim_bench_worker.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/stick"

MiB=$((1024 * 1024))
# Room for a 512 MiB image behind the image start address.
flash=$((1024 * MiB))
worker() {
  "$bin/kvrim-bench-worker" measure "$bin/kvrim-worker" --state "$work/terminal" --stick "$work/stick" \
    --profile "$root/examples/terminals/KV_RIM_3_VM.ini" --set nand.size=$flash -- "-w \\Harddisk\\$1:KV_RIM_3_VM"
}
best() { sort -n | head -1; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

"$bin/kvrim-make-image" "$work/stick/img256.bin" $((256 * MiB)) --text "KV_RIM_3 VM" --at 4096
"$bin/kvrim-make-image" "$work/stick/plain256.bin" $((256 * MiB))
"$bin/kvrim-make-image" "$work/stick/img64.bin" $((64 * MiB)) --text "KV_RIM_3 VM" --at 4096
"$bin/kvrim-make-image" "$work/stick/img512.bin" $((512 * MiB)) --text "KV_RIM_3 VM" --at 4096

# The first write erases the whole simulated flash once; it is not timed.
worker img64.bin >/dev/null

write=$(for i in 1 2 3; do worker img256.bin | cut -d' ' -f1; done | best)
copy=$(for i in 1 2 3; do rm -f "$work/copy.bin"
  "$bin/kvrim-bench-worker" measure cp "$work/stick/img256.bin" "$work/copy.bin" | cut -d' ' -f1; done | best)
echo "write 256 MiB: -w ${write} s, cp ${copy} s, ratio $(ratio "$write" "$copy") (goal <= 2.5)"

search=$(for i in 1 2 3; do
  "$bin/kvrim-bench-worker" search "$work/terminal" "$work/stick" plain256.bin "KV_RIM_3 VM" | cut -d' ' -f1; done | best)
grep_time=$(for i in 1 2 3; do
  "$bin/kvrim-bench-worker" measure sh -c "grep -c -F 'KV_RIM_3 VM' '$work/stick/plain256.bin' >/dev/null || true" |
  cut -d' ' -f1; done | best)
echo "search 256 MiB without the text: worker ${search} s, grep -c -F ${grep_time} s, ratio $(ratio "$search" "$grep_time") (goal <= 1.0)"

rss64=$(worker img64.bin | cut -d' ' -f2)
rss512=$(worker img512.bin | cut -d' ' -f2)
echo "peak RSS of kvrim-worker: 64 MiB image ${rss64} KiB, 512 MiB image ${rss512} KiB, difference $((rss512 - rss64)) KiB (goal: < 1024 KiB apart, both < 16384 KiB)"
