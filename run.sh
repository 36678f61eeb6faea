#!/usr/bin/env bash
# The main job on a fresh simulated KV_RIM_3 VM terminal: the flash worker writes the sample stick's
# Windows CE image into the flash, then shows the parts written, the parameter block and the information report.
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
build=${BUILD_DIR:-$root/build}
"$root/scripts/deps.sh"
"$root/scripts/build.sh"

run=$build/run
rm -rf "$run"
mkdir -p "$run"
cp -r "$build/examples/stick" "$run/stick"
worker() {
  "$build/bin/kvrim-worker" --state "$run/terminal" --stick "$run/stick" \
    --profile "$root/examples/terminals/KV_RIM_3_VM.ini" "$@"
}

command='-w \Harddisk\Install_CE\nk.bin:KV_RIM_3_VM'
echo "== kvrim-worker -- '$command'"
if worker -- "$command"; then echo "worker result: null (done)"; else echo "worker result: failed"; fi

echo
echo "== parts written (terminal/debug.log)"
grep -E 'write to NAND|write bios parameter' "$run/terminal/debug.log"

image=$run/stick/Install_CE/nk.bin
size=$(stat -c %s "$image")
echo
echo "== flash at 0x340000 holds nk.bin ($size bytes)"
if cmp -s -n "$size" "$image" <(tail -c +$((0x340000 + 1)) "$run/terminal/nand.img"); then echo "yes"; else echo "NO"; fi

echo
echo "== parameter block: Windows CE image start, marker, size, byte sum (param.bin offsets 108..123)"
od -A d -t x4 -j 108 -N 16 "$run/terminal/param.bin" | head -1
printf 'checksum at offset 4: 0x%s\n' "$(od -A n -t x2 -j 4 -N 2 "$run/terminal/param.bin" | tr -d ' ')"

echo
echo "== information report (kvrim-worker --info; also in stick/kvi_info.txt and stick/info/)"
worker --info | tr -d '\r'
ls "$run/stick/info"
