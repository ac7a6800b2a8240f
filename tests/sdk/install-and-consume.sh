#!/usr/bin/env bash
# Installs a build tree into a temporary prefix and uses it as a user would,
# out of the tree: the README's first program built with find_package() from
# its own CMakeLists.txt and again with the README's pkg-config line, both run
# against the installed libraries on the emulated MEA amplifier; every
# installed public header compiled alone; the installed tools and examples
# started from the prefix.
#   install-and-consume.sh <build dir> <source dir>
set -euo pipefail
build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
fail() { echo "FAIL: $*" >&2; exit 1; }

echo "-- install into $prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
for f in lib/libVekUsbNet.so lib/libVekUsbEmu.so lib/cmake/VekUsbNet/VekUsbNetConfig.cmake \
         lib/cmake/VekUsbNet/VekUsbNetConfigVersion.cmake lib/pkgconfig/vekusbnet.pc \
         lib/pkgconfig/vekusbemu.pc include/vekusb/api/core/VekUsbNet.h include/vekusb/emulator/VekUsbEmu.h \
         bin/vekusb_emulatord bin/vekusb_example; do
  [ -e "$prefix/$f" ] || fail "not installed: $f"
done
# The emulator stays out of libVekUsbNet.so; only its public header is installed.
if nm -D --defined-only "$prefix/lib/libVekUsbNet.so" | grep -q 'vek8emulator'; then
  fail "libVekUsbNet.so defines emulator symbols"
fi
extra=$(cd "$prefix/include/vekusb" && find emulator -type f ! -path emulator/VekUsbEmu.h)
[ -z "$extra" ] || fail "emulator headers installed: $extra"

# The code blocks of the README's first-program section, by their file names.
extract() {  # extract <info string> <output>
  awk -v info="$1" '
    /^## Your first program/ { inside = 1; next }
    /^## / { inside = 0 }
    inside && $0 == "```" info { take = 1; next }
    take && /^```$/ { take = 0; next }
    take { print }
  ' "$source/README.md" > "$2"
  [ -s "$2" ] || fail "README.md has no block \`\`\`$1 under \"Your first program\""
}
mkdir -p "$work/first"
extract "cpp first.cpp" "$work/first/first.cpp"
extract "cmake CMakeLists.txt" "$work/first/CMakeLists.txt"
extract "sh pkg-config" "$work/link-line.sh"

check_run() {  # check_run <name> <program>
  local out
  out=$("$2" 2>"$work/$1.err") || { cat "$work/$1.err" >&2; fail "$1 exited with $?"; }
  [ ! -s "$work/$1.err" ] || { cat "$work/$1.err" >&2; fail "$1 wrote to standard error"; }
  echo "$1: $out"
  echo "$out" | grep -Eq '^[1-9][0-9]* frames of 256 channels' || fail "$1 printed no frames: $out"
}

echo "-- find_package(VekUsbNet)"
cmake -S "$work/first" -B "$work/first/build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_CXX_FLAGS="-Wall -Wextra -Werror" >"$work/cmake.log" 2>&1 || { cat "$work/cmake.log"; fail "configure"; }
cmake --build "$work/first/build" -j 4 >"$work/build.log" 2>&1 || { cat "$work/build.log"; fail "build"; }
check_run first-cmake "$work/first/build/first"

echo "-- pkg-config"
(
  cd "$work/first"
  export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
  sh "$work/link-line.sh"
) >"$work/pc.log" 2>&1 || { cat "$work/pc.log"; fail "the pkg-config line"; }
[ -x "$work/first/first" ] || fail "the pkg-config line made no ./first"
LD_LIBRARY_PATH="$prefix/lib" check_run first-pkg-config "$work/first/first"

echo "-- each installed header alone"
cmake -S "$source/tests/sdk/headers" -B "$work/headers" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  >"$work/headers.log" 2>&1 || { cat "$work/headers.log"; fail "configure the header check"; }
cmake --build "$work/headers" -j 4 >"$work/headers.log" 2>&1 || { grep -E 'error|FAILED' "$work/headers.log" | head -20; fail "a header does not compile alone"; }
grep -c 'Building CXX' "$work/headers.log" | sed 's/^/headers compiled: /'

echo "-- installed programs"
"$prefix/bin/vekusb_emulatord" --help | grep -q '^usage: vekusb_emulatord' || fail "vekusb_emulatord --help"
"$prefix/bin/vekusb_example" --seconds 1 | grep -q 'lost 0' || fail "the installed example"
echo "install and consume: ok"
