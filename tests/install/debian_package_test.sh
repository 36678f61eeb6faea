#!/usr/bin/env bash
# The Debian package made from this build tree by cpack: its files lie under /usr as the installed tree does,
# and its dependencies, found by dpkg-shlibdeps, name the libraries that the programs link.
#   debian_package_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
(cd "$scratch" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch" >"$scratch/cpack.log") ||
    { cat "$scratch/cpack.log"; exit 1; }
package=$(echo "$scratch"/kvrim-*.deb)
[ -f "$package" ] || { echo "no package: $package"; exit 1; }

# shellcheck source=checks.sh
source "$(dirname "$0")/checks.sh"

dpkg-deb -c "$package" | awk '{print $6}' | sed 's|^\./|/|' >"$scratch/files"
for file in /usr/bin/kvrim-sim /usr/bin/kvrim-worker /usr/bin/kvrim-pkgcheck /usr/bin/kvrim-rcvsim \
    /usr/bin/kvrim-rcvupdate /usr/lib/kvrim/KVRIMInstaller /usr/lib/kvrim/KVinstaller.dll /usr/lib/kvrim/Z41_Update_Tool \
    /usr/lib/kvrim/libLibVexaUpdateWinCE4.so /usr/lib/kvrim/kvsim_bios.dll /usr/lib/libKVBase.so \
    /usr/lib/libkvplatform.so /usr/include/kvbase/language_support.h /usr/lib/cmake/KVBase/KVBaseConfig.cmake \
    /usr/lib/pkgconfig/kvbase.pc /usr/share/kvrim/terminals/KV_RIM_3_VM.ini \
    /usr/share/kvrim/stick/Install_CE/nk.bin /usr/share/kvrim/stick/Install_CE/install.ini \
    /usr/share/man/man1/kvrim-sim.1.gz /usr/share/man/man1/kvrim-rcvupdate.1.gz; do
    check "package holds $file" grep -qx "$file" "$scratch/files"
done
check "every file lies under /usr" test -z "$(grep -v '^/usr/' "$scratch/files")"

depends=$(dpkg-deb -f "$package" Depends)
echo "Depends: $depends"
for library in libc6 libstdc++6 zlib1g libminizip1 libcairo2 libncursesw6; do
    check "depends on $library" grep -q "\\b$library\\b" <<<"$depends"
done
check "depends on no library of its own" test -z "$(grep -oi 'kv[a-z]*' <<<"$depends")"

finish
