#!/usr/bin/env bash
# Installs the built libraries into a scratch prefix (not the configured one),
# moves the installed tree somewhere else again, builds three examples against
# it with nothing but pkg-config (the C reader with qv5readsdk-shared, the C++
# time-lapse and TIFF writers with zovfile) and runs them: the .pc files must find the
# tree wherever it lands, and the installed headers must be complete (each
# compiles on its own) and public (no "Impl.h" or "_p.h" among them).
# The C reader is built twice more with the JSON library's development files
# out of sight, as on a system without them: with pkg-config searching the
# installed tree's folder alone, and as a C-only CMake project asking the
# package for its C component while nlohmann_json cannot be found; the class
# interface must still ask for the JSON library both ways.
#
#   install_pkgconfig.sh BUILD_DIR SCRATCH SOURCE_DIR [PRELOAD]
#
# PRELOAD (colon-separated) is preloaded into the built programs when the
# libraries carry the sanitizers.
set -euo pipefail
build=$1 scratch=$2 src=$3 preload=${4:-}

fail() { echo "FAIL: $*" >&2; exit 1; }

rm -rf "$scratch"
mkdir -p "$scratch"
cmake --install "$build" --prefix "$scratch/staged" >/dev/null
mv "$scratch/staged" "$scratch/moved"
prefix="$scratch/moved"

pc=$(find "$prefix" -name qv5readsdk-shared.pc)
[ -n "$pc" ] || fail "no qv5readsdk-shared.pc installed"
pcdir=$(dirname "$pc")
for f in "$pcdir"/zovfile.pc "$pc"; do
  grep -q '^prefix=${pcfiledir}/' "$f" || fail "$f does not name its prefix relative to itself"
done
# A C program needs nothing outside the installed tree: pkg-config searches
# its folder alone (no nlohmann_json.pc), where the class interface's file
# names a package it cannot find.
c_flags=$(PKG_CONFIG_LIBDIR="$pcdir" PKG_CONFIG_PATH="" pkg-config --cflags --libs qv5readsdk-shared) \
  || fail "qv5readsdk-shared.pc needs more than the installed tree"
if PKG_CONFIG_LIBDIR="$pcdir" PKG_CONFIG_PATH="" pkg-config --cflags zovfile 2>"$scratch/zovfile-pc.txt"; then
  fail "zovfile.pc no longer asks for nlohmann_json"
fi
grep -qF "nlohmann_json" "$scratch/zovfile-pc.txt" || fail "zovfile.pc fails for another reason than nlohmann_json"
export PKG_CONFIG_PATH="$pcdir"

run() {
  if [ -n "$preload" ]; then
    LD_PRELOAD="$preload" ASAN_OPTIONS=detect_leaks=0 "$@"
  else
    "$@"
  fi
}

libdir=$(pkg-config --variable=libdir qv5readsdk-shared)
[ -d "$libdir" ] || fail "libdir $libdir does not exist"
# shellcheck disable=SC2086 # the flags are meant to split
cc -std=c11 -o "$scratch/read_file" "$src/examples/read_file.c" $c_flags -Wl,-rpath,"$libdir"
# shellcheck disable=SC2046
c++ -std=c++17 -o "$scratch/write_timelapse" "$src/examples/write_timelapse.cpp" \
    $(pkg-config --cflags --libs zovfile) -Wl,-rpath,"$(pkg-config --variable=libdir zovfile)"

# shellcheck disable=SC2046
c++ -std=c++17 -o "$scratch/write_tiff" "$src/examples/write_tiff.cpp" \
    $(pkg-config --cflags --libs zovfile) -Wl,-rpath,"$(pkg-config --variable=libdir zovfile)"

# Every installed header compiles on its own from the installed tree: nothing
# it includes was left out of the install.
incdir=$(pkg-config --variable=includedir zovfile)/zovfile
headers=$(cd "$incdir" && find . -name '*.h' | sed 's|^\./||' | sort)
[ -n "$headers" ] || fail "no headers installed under $incdir"
for h in $headers; do
  case "$h" in *Impl.h|*_p.h) fail "private header $h installed" ;; esac
  # shellcheck disable=SC2046
  echo "#include \"$h\"" | c++ -std=c++17 -fsyntax-only -x c++ - $(pkg-config --cflags zovfile) \
    || fail "installed header $h does not compile on its own"
done

# The same C program as a CMake project of the C language alone, asking for
# the C component while find_package(nlohmann_json) fails; asked for the
# class interface (no components, or "zovfile"), the package must fail on
# the JSON library.
mkdir -p "$scratch/cmake-c"
cat >"$scratch/cmake-c/CMakeLists.txt" <<EOF
cmake_minimum_required(VERSION 3.25)
project(read_file_c LANGUAGES C)
find_package(zovfile REQUIRED \${ZOV_COMPONENTS})
add_executable(read_file "$src/examples/read_file.c")
target_link_libraries(read_file PRIVATE zovfile::qv5readsdk-shared)
EOF
cmake_c() {
  cmake -S "$scratch/cmake-c" -B "$scratch/cmake-c/build-$1" -DCMAKE_PREFIX_PATH="$prefix" \
        -DCMAKE_DISABLE_FIND_PACKAGE_nlohmann_json=ON -DZOV_COMPONENTS="$2" >"$scratch/cmake-c/$1.txt" 2>&1
}
cmake_c c "COMPONENTS;qv5readsdk-shared" || { cat "$scratch/cmake-c/c.txt" >&2; fail "the C component needs nlohmann_json"; }
cmake --build "$scratch/cmake-c/build-c" >/dev/null || fail "the C program does not build with CMake"
for case in "all:" "cxx:COMPONENTS;zovfile"; do
  if cmake_c "${case%%:*}" "${case#*:}"; then
    fail "the package found its class interface without nlohmann_json (${case%%:*})"
  fi
  grep -qF "nlohmann_json" "$scratch/cmake-c/${case%%:*}.txt" \
    || fail "the package failed for another reason than nlohmann_json (${case%%:*})"
done

run "$scratch/write_timelapse" "$scratch/timelapse.qv5" >/dev/null
run "$scratch/write_tiff" "$scratch/frame.tif" >/dev/null
run "$scratch/read_file" "$scratch/timelapse.qv5" >"$scratch/out.txt"
run "$scratch/cmake-c/build-c/read_file" "$scratch/timelapse.qv5" >"$scratch/out-cmake.txt"
cmp -s "$scratch/out.txt" "$scratch/out-cmake.txt" || fail "the C program built with CMake printed otherwise"

# The programs find the moved tree's libraries through their run paths.
ldd "$scratch/read_file" | grep -F "libqv5readsdk-shared" | grep -qF "$prefix/" \
  || fail "read_file does not load libqv5readsdk-shared from $prefix"
ldd "$scratch/write_timelapse" | grep -F "libzovfile" | grep -qF "$prefix/" \
  || fail "write_timelapse does not load libzovfile from $prefix"
for want in "frames: 12" "  0: TimeLoop x 3" "  1: ZStackLoop x 4" "11: [2, 3] 128x96 x2, 12 bits"; do
  grep -qF -- "$want" "$scratch/out.txt" || fail "read_file printed no \"$want\""
done
if grep -q "cannot read frame" "$scratch/out.txt"; then fail "a frame did not read"; fi
echo "installed tree at $prefix serves programs built with pkg-config and CMake"
