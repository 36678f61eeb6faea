#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
"$root/scripts/deps.sh"
werror=OFF; [ "${CI:-}" = true ] && werror=ON
"$root/scripts/build.sh" -DKVRIM_WERROR=$werror
cd "${BUILD_DIR:-$root/build}"
ctest --output-on-failure -j "$(nproc)"
