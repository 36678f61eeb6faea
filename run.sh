#!/usr/bin/env bash
# The main job on a fresh simulated KV_RIM_3 VM terminal: the installer starts from the sample stick in
# automatic mode, runs the Windows CE package (the flash worker writes the image into the flash) and ends by
# itself. Then the parts written, the parameter block, the protocol file and the information report are shown.
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
build=${BUILD_DIR:-$root/build}
"$root/scripts/deps.sh"
"$root/scripts/build.sh"

run=$build/run
rm -rf "$run"
mkdir -p "$run"
cp -r "$build/examples/stick" "$run/stick"
terminal=(--state "$run/terminal" --stick "$run/stick" --profile "$root/examples/terminals/KV_RIM_3_VM.ini")

echo "== kvrim-sim --auto Install_CE (screen transcript)"
status=0
"$build/bin/kvrim-sim" "${terminal[@]}" --time-scale 0.05 --auto Install_CE --write-stick || status=$?
echo "(installer exit code $status)"

echo
echo "== parts written (terminal/debug.log)"
grep -E 'write to NAND|write bios parameter' "$run/terminal/debug.log" || echo "none"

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
echo "== protocol file on the stick (UTF-16)"
for protocol in "$run"/stick/[Pp]rotocol/*.txt; do
  echo "-- ${protocol#"$run"/}"
  iconv -f UTF-16 -t UTF-8 "$protocol" | tr -d '\r'
done

echo
echo "== information report (kvrim-worker --info; also in stick/kvi_info.txt and stick/info/)"
"$build/bin/kvrim-worker" "${terminal[@]}" --info | tr -d '\r'
exit "$status"
