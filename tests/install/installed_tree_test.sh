#!/usr/bin/env bash
# The installed tree on its own. Installs this build into a scratch prefix, copies the prefix to a folder
# whose path holds a blank and non-ASCII characters, removes the original and, from the copy alone: runs the
# sample stick's Install_CE on a KV_RIM_3 VM terminal (the flash must hold the image), kvrim-worker --info and
# kvrim-pkgcheck on the sample stick, and builds programs against KVBase with find_package and with pkg-config.
# No file of the copy may name the source or build tree, and a library missing from it must be named.
#   installed_tree_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# shellcheck source=checks.sh
source "$(dirname "$0")/checks.sh"

cmake --install "$build" --prefix "$scratch/prefix" >"$scratch/install.log"
tree="$scratch/copied tree ÄÖü €/kvrim"
mkdir -p "$(dirname "$tree")"
cp -a "$scratch/prefix" "$tree"
rm -rf "$scratch/prefix"

check "front ends in bin/" test -x "$tree/bin/kvrim-sim" -a -x "$tree/bin/kvrim-worker" \
    -a -x "$tree/bin/kvrim-pkgcheck" -a -x "$tree/bin/kvrim-rcvsim" -a -x "$tree/bin/kvrim-rcvupdate" \
    -a -x "$tree/bin/kvrim-stickfuzz"
check "system programs and libraries in lib/kvrim/" test -x "$tree/lib/kvrim/KVRIMInstaller" \
    -a -x "$tree/lib/kvrim/Z41_Update_Tool" -a -f "$tree/lib/kvrim/KVinstaller.dll" \
    -a -f "$tree/lib/kvrim/libLibVexaUpdateWinCE4.so" -a -f "$tree/lib/kvrim/kvsim_bios.dll"
check "profiles and sample sticks in share/kvrim/" test -f "$tree/share/kvrim/terminals/KV_RIM_3_VM.ini" \
    -a -f "$tree/share/kvrim/stick/Install_CE/nk.bin" -a -f "$tree/share/kvrim/stick_de/Terminal/language.ini"

# Every command explains each option of its usage on --help, prints the project's version on --version and
# refuses a wrong command line with its usage on standard error; its manual page is installed.
version=$(sed -n 's/^project([a-z_]* VERSION \([0-9.]*\).*/\1/p' "$source/CMakeLists.txt")
explains_its_options() {  # every --option of the synopsis has a line of its own that explains it
    local help=$1 option missing=""
    for option in $(sed -n '/^ *\(usage:\|kvrim\|\[\)/p' <<<"$help" | grep -o -- '--[a-z][a-z-]*' | sort -u); do
        grep -qE "^ +(-[a-z], )?$option( |,|$)" <<<"$help" || missing+=" $option"
    done
    [ -z "$missing" ] || { echo "not explained:$missing"; return 1; }
}
for command in kvrim-sim kvrim-worker kvrim-pkgcheck kvrim-rcvsim kvrim-rcvupdate kvrim-stickfuzz; do
    status=0
    help=$("$tree/bin/$command" --help) || status=$?
    check "$command --help exits 0 with its usage" test "$status" -eq 0 -a "${help:0:$((7 + ${#command}))}" = "usage: $command"
    check "$command --help explains every option" explains_its_options "$help"
    short=$("$tree/bin/$command" -h) || status=$?
    check "$command -h is --help" test "$status" -eq 0 -a "$short" = "$help"
    check "$command --version prints $version" test "$("$tree/bin/$command" --version | head -1 | cut -d' ' -f1-2)" = "$command $version"
    status=0
    "$tree/bin/$command" --no-such-option >"$scratch/wrong.out" 2>"$scratch/wrong.err" || status=$?
    wrong_exit=2
    [ "$command" = kvrim-rcvupdate ] && wrong_exit=64  # its codes 1 to 5 are the update library's results
    check "$command refuses a wrong command line with exit $wrong_exit" test "$status" -eq "$wrong_exit" -a ! -s "$scratch/wrong.out"
    [ "$command" = kvrim-rcvupdate ] ||
        check "$command shows its usage on standard error" grep -q "^usage: $command" "$scratch/wrong.err"
    check "$command manual page" sh -c "gzip -dc '$tree/share/man/man1/$command.1.gz' | grep -q '^\.TH \"*${command^^}'"
done

no_tree_path() {
    local named
    named=$(find "$tree" -type f -exec sh -c 'strings -a "$1" | grep -qF "$2" && echo "$1"' _ {} "$source" \;)
    [ -z "$named" ] || { echo "$named"; return 1; }
}
check "no file names the source or build tree" no_tree_path

# Install_CE of the sample stick on a new KV_RIM_3 VM terminal (the default profile, found in the copy).
cp -r "$tree/share/kvrim/stick" "$scratch/stick"
terminal=(--state "$scratch/terminal" --stick "$scratch/stick" --time-scale 0.02)
status=0
(cd / && "$tree/bin/kvrim-sim" "${terminal[@]}" --auto Install_CE >"$scratch/sim.out" 2>&1) || status=$?
check "Install_CE ends with exit 0" test "$status" -eq 0
check "Install_CE transcript ends the program" grep -q '^exit 0' "$scratch/sim.out"
image=$scratch/stick/Install_CE/nk.bin
check "flash at 0x340000 holds the image" \
    cmp -s -n "$(stat -c %s "$image")" "$image" <(tail -c +$((0x340000 + 1)) "$scratch/terminal/nand.img")

"$tree/bin/kvrim-worker" "${terminal[@]}" --info >"$scratch/info.out" 2>&1 || true
check "kvrim-worker --info reports the terminal" grep -q 'KV_RIM_3 VM' "$scratch/info.out"

# The stick check finds every terminal profile in the copy: it reports what the build tree's check reports.
status=0 built_status=0
"$tree/bin/kvrim-pkgcheck" "$scratch/stick" >"$scratch/check.out" 2>&1 || status=$?
"$build/bin/kvrim-pkgcheck" "$scratch/stick" >"$scratch/built-check.out" 2>&1 || built_status=$?
check "kvrim-pkgcheck checks the sample stick as in the build tree" \
    test "$status" -eq "$built_status" -a "$status" -le 1
check "kvrim-pkgcheck reports as in the build tree" diff "$scratch/built-check.out" "$scratch/check.out"
check "kvrim-pkgcheck runs Install_CE on KV_RIM_3_VM" grep -q 'runs: KV_RIM_3_VM' "$scratch/check.out"

# A short campaign of generated sticks from the copy: kvrim-sim, the profiles and the sample stick are found
# in the tree.
check "kvrim-stickfuzz runs sticks from the copy" sh -c "'$tree/bin/kvrim-stickfuzz' --count 2 --seed 1 --time-limit 20 | tail -1 | grep -qx '2 sticks, 0 failures'"

# Programs of the terminal built against the installed KVBase; each prints a text from its language file.
expect_consumer() {
    local output
    output=$(cd "$scratch" && KVRIM_STATE="$scratch/consumer-terminal" "$1" 2>&1) || return 1
    [ "$output" = "Tschüss €" ] || { echo "$output"; return 1; }
}
cmake -S "$source/tests/base/consumer" -B "$scratch/consumer" -DCMAKE_PREFIX_PATH="$tree" >"$scratch/consumer.log" &&
    cmake --build "$scratch/consumer" >>"$scratch/consumer.log" || cat "$scratch/consumer.log"
check "find_package(KVBase) consumer runs" expect_consumer "$scratch/consumer/kvbase_consumer"
# pkg-config escapes the blanks of the tree's path for the shell.
eval "flags=($(PKG_CONFIG_PATH="$tree/lib/pkgconfig" pkg-config --cflags --libs kvbase))"
c++ -std=c++17 "$source/tests/base/consumer/kvbase_consumer.cpp" -o "$scratch/pc-consumer" "${flags[@]}" \
    -Wl,-rpath,"$tree/lib" || echo "pkg-config build failed"
check "pkg-config kvbase consumer runs" expect_consumer "$scratch/pc-consumer"

# A library missing from the tree is named, not a crash of the loader.
rm "$tree/lib/kvrim/KVinstaller.dll"
"$tree/bin/kvrim-worker" "${terminal[@]}" --info >"$scratch/missing.out" 2>&1 && status=0 || status=$?
check "missing KVinstaller.dll fails kvrim-worker" test "$status" -ne 0
check "missing KVinstaller.dll is named" grep -q 'KVinstaller.dll' "$scratch/missing.out"
rm "$tree/lib/kvrim/libkvterminal.so"
"$tree/bin/kvrim-sim" "${terminal[@]}" --auto Install_CE >"$scratch/missing.out" 2>&1 && status=0 || status=$?
check "missing libkvterminal.so fails kvrim-sim" test "$status" -ne 0
check "missing libkvterminal.so is named" grep -q 'libkvterminal.so' "$scratch/missing.out"

finish
