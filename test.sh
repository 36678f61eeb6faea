#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test; then the same tests built with
# AddressSanitizer and UndefinedBehaviorSanitizer, and the threaded ones with ThreadSanitizer.
# KVRIM_SANITIZE_RUNS=0 skips the sanitizer builds.
# A long campaign of generated sticks after a build, 10,000 sticks in chunks (sim/stickfuzz/README.md):
#   for c in 0 1 2 3 4 5 6 7 8 9; do nice build/bin/kvrim-stickfuzz --count 1000 --seed $((2000000 + c * 1000)) \
#     --jobs 2 --time-limit 20 --keep /tmp/stickfuzz-failures; done
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
"$root/scripts/deps.sh"
werror=OFF; [ "${CI:-}" = true ] && werror=ON
"$root/scripts/build.sh" -DKVRIM_WERROR=$werror
(cd "${BUILD_DIR:-$root/build}" && ctest --output-on-failure -j "$(nproc)")
if [ "${KVRIM_SANITIZE_RUNS:-1}" != 0 ]; then
  "$root/scripts/sanitize.sh" all
fi
