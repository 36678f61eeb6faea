#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test; then the same tests built with
# AddressSanitizer and UndefinedBehaviorSanitizer, and the threaded ones with ThreadSanitizer.
# KVRIM_SANITIZE_RUNS=0 skips the sanitizer builds.
# A long campaign of generated sticks after a build (sim/stickfuzz/README.md):
#   nice build/bin/kvrim-stickfuzz --count 10000 --seed 100000 --time-limit 20 --keep /tmp/stickfuzz-failures
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
"$root/scripts/deps.sh"
werror=OFF; [ "${CI:-}" = true ] && werror=ON
"$root/scripts/build.sh" -DKVRIM_WERROR=$werror
(cd "${BUILD_DIR:-$root/build}" && ctest --output-on-failure -j "$(nproc)")
if [ "${KVRIM_SANITIZE_RUNS:-1}" != 0 ]; then
  "$root/scripts/sanitize.sh" all
fi
