#!/usr/bin/env bash
# The model matrix beside one run: the wall time of `kvrim-sim matrix` over the sample stick's Install_CE on
# every model, and of one `kvrim-sim --auto Install_CE` on a fresh KV_RIM_3 VM terminal, measured in turns on
# the same machine at the same time scale. Prints each time, the medians and their ratio, and the machine's load
# (the one-minute average), which the ratio depends on.
#   matrix_bench.sh BIN_DIR STICK [ROUNDS]   (default 3 rounds)
set -euo pipefail
bin=$1
stick=$2
rounds=${3:-3}
scale=0.01
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

seconds() {
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1 || true
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN {print b - a}'
}

median() { sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

single=()
matrix=()
for round in $(seq 1 "$rounds"); do
  rm -rf "$work/terminal"
  single+=("$(seconds "$bin/kvrim-sim" --state "$work/terminal" --profile "$(dirname "$0")/../../examples/terminals/KV_RIM_3_VM.ini" \
                --stick "$stick" --auto Install_CE --time-scale "$scale")")
  matrix+=("$(seconds "$bin/kvrim-sim" matrix --stick "$stick" --package Install_CE --time-scale "$scale")")
  printf 'round %d: one run %.2f s, matrix of every model %.2f s\n' "$round" "${single[-1]}" "${matrix[-1]}"
done
one=$(printf '%s\n' "${single[@]}" | median)
all=$(printf '%s\n' "${matrix[@]}" | median)
printf 'median: one run %.2f s, matrix %.2f s, matrix / one run = %.1f (on %d cores, load %s)\n' "$one" "$all" \
  "$(awk -v a="$all" -v b="$one" 'BEGIN {print a / b}')" "$(nproc)" "$(cut -d' ' -f1 /proc/loadavg)"
