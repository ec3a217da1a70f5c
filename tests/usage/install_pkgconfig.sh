#!/usr/bin/env bash
# Installs the built libraries into a scratch prefix (not the configured one),
# moves the installed tree somewhere else again, builds three examples against
# it with nothing but pkg-config (the C reader with qv5readsdk-shared, the C++
# time-lapse and TIFF writers with zovfile) and runs them: the .pc files must find the
# tree wherever it lands, and the installed headers must be complete (each
# compiles on its own) and public (no "Impl.h" or "_p.h" among them).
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
# shellcheck disable=SC2046 # the flags are meant to split
cc -std=c11 -o "$scratch/read_file" "$src/examples/read_file.c" $(pkg-config --cflags --libs qv5readsdk-shared) \
   -Wl,-rpath,"$libdir"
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

run "$scratch/write_timelapse" "$scratch/timelapse.qv5" >/dev/null
run "$scratch/write_tiff" "$scratch/frame.tif" >/dev/null
run "$scratch/read_file" "$scratch/timelapse.qv5" >"$scratch/out.txt"

# The programs find the moved tree's libraries through their run paths.
ldd "$scratch/read_file" | grep -F "libqv5readsdk-shared" | grep -qF "$prefix/" \
  || fail "read_file does not load libqv5readsdk-shared from $prefix"
ldd "$scratch/write_timelapse" | grep -F "libzovfile" | grep -qF "$prefix/" \
  || fail "write_timelapse does not load libzovfile from $prefix"
for want in "frames: 12" "  0: TimeLoop x 3" "  1: ZStackLoop x 4" "11: [2, 3] 128x96 x2, 12 bits"; do
  grep -qF -- "$want" "$scratch/out.txt" || fail "read_file printed no \"$want\""
done
if grep -q "cannot read frame" "$scratch/out.txt"; then fail "a frame did not read"; fi
echo "installed tree at $prefix serves programs built with pkg-config"
