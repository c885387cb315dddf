#!/usr/bin/env bash
# Installs a built tree into a scratch prefix with `cmake --install --strip`
# and checks the installed copy as an outside program sees it: the files are
# there, the library has no debug sections, and the quickstart builds and
# runs against it (a) with `pkg-config --cflags --libs vexkm`, (b) with a CMake
# project using find_package(vexkm) and vexkm::vexkm, (c) with a plain
# `cc -I prefix/include -L prefix/lib -lvexkm`. Nothing of the build tree is on
# any of those paths, so a wrong installed file shows as a failed build or run.
#
#   check_install.sh BUILD_DIR QUICKSTART_C CONSUMER_PROJECT LIBDIR INCLUDEDIR
# Tools come from the environment: VEXKM_CC, VEXKM_CMAKE, VEXKM_CMAKE_GENERATOR,
# VEXKM_PKG_CONFIG, VEXKM_READELF, and VEXKM_CONSUMER_FLAGS (compiler flags of
# the programs, the sanitizers in a sanitized tree).
set -euo pipefail
build=$1 quickstart=$2 consumer=$3 libdir=$4 includedir=$5
cc=${VEXKM_CC:-cc} cmake=${VEXKM_CMAKE:-cmake} pkgconfig=${VEXKM_PKG_CONFIG:-pkg-config}
readelf=${VEXKM_READELF:-readelf} generator=${VEXKM_CMAKE_GENERATOR:-Unix Makefiles}
read -r -a flags <<<"${VEXKM_CONSUMER_FLAGS:-}"

work=$(mktemp -d "${TMPDIR:-/tmp}/vexkm-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

"$cmake" --install "$build" --prefix "$prefix" --strip >"$work/install.log" ||
  { cat "$work/install.log" >&2; echo "FAIL: cmake --install" >&2; exit 1; }

lib=$prefix/$libdir/libvexkm.so
for f in "$prefix/$includedir/vexkm.h" "$lib" "$prefix/$libdir/pkgconfig/vexkm.pc" \
         "$prefix/$libdir/cmake/vexkm/vexkmConfig.cmake" \
         "$prefix/$libdir/cmake/vexkm/vexkmConfigVersion.cmake"; do
  [ -e "$f" ] || fail "not installed: ${f#"$prefix"/}"
done
[ -e "$lib" ] || exit 1
if "$readelf" -S -W "$lib" | grep -q '\.debug_'; then fail "installed library keeps debug sections"; fi

# Runs a program built against the prefix in a scratch directory of its own:
# it must load the installed library and report every result as documented.
run() {  # name program
  local name=$1 prog=$2 dir=$work/run-$1
  mkdir -p "$dir"
  local loaded
  loaded=$(LD_LIBRARY_PATH="$prefix/$libdir" LD_TRACE_LOADED_OBJECTS=1 "$prog" | grep 'libvexkm\.so' || true)
  case "$loaded" in
    *"=> $prefix/$libdir/libvexkm.so"*) ;;
    *) fail "$name: does not load the installed library: ${loaded:-nothing}"; return ;;
  esac
  if ! (cd "$dir" && LD_LIBRARY_PATH="$prefix/$libdir" "$prog" "$dir" >"$dir/out" 2>&1); then
    cat "$dir/out" >&2
    fail "$name: quickstart failed"
  elif [ "$(tail -n 1 "$dir/out")" != "VEXKM_CleanAll: done" ]; then
    cat "$dir/out" >&2
    fail "$name: quickstart did not finish"
  elif ! openssl req -in "$dir/quickstart-req.pem" -verify -noout >/dev/null 2>&1; then
    fail "$name: the quickstart's request is not one openssl req -verify accepts"
  else
    echo "ok: $name"
  fi
}

# (a) pkg-config. Its --cflags must name the installed header's directory.
export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
if pc_cflags=$("$pkgconfig" --cflags vexkm) && pc_libs=$("$pkgconfig" --libs vexkm); then
  pc_includedir=$("$pkgconfig" --variable=includedir vexkm)
  [ -f "$pc_includedir/vexkm.h" ] || fail "pkg-config: includedir $pc_includedir has no vexkm.h"
  # A static link needs the libraries libvexkm itself uses.
  pc_static=" $("$pkgconfig" --static --libs vexkm) "
  for want in -lcrypto -lsqlite3 -ldl -pthread; do
    [[ $pc_static == *" $want "* ]] || fail "pkg-config --static --libs lacks $want: $pc_static"
  done
  # shellcheck disable=SC2086  # the flags are words
  if "$cc" "${flags[@]}" "$quickstart" $pc_cflags $pc_libs -o "$work/qs-pkgconfig"; then
    run pkg-config "$work/qs-pkgconfig"
  else
    fail "pkg-config: build failed"
  fi
else
  fail "pkg-config does not know vexkm"
fi

# (b) A CMake project with find_package(vexkm) and vexkm::vexkm.
if "$cmake" -S "$consumer" -B "$work/cmake-build" -G "$generator" -DCMAKE_BUILD_TYPE=Release \
     -DCMAKE_C_COMPILER="$cc" -DCMAKE_C_FLAGS="${flags[*]}" -DCMAKE_PREFIX_PATH="$prefix" \
     -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DQUICKSTART_SOURCE="$quickstart" >"$work/cmake.log" 2>&1 &&
   "$cmake" --build "$work/cmake-build" >>"$work/cmake.log" 2>&1; then
  found=$(sed -n 's/^vexkm_DIR:PATH=//p' "$work/cmake-build/CMakeCache.txt")
  [ "$found" = "$prefix/$libdir/cmake/vexkm" ] || fail "find_package found vexkm in $found"
  run find_package "$work/cmake-build/quickstart"
else
  cat "$work/cmake.log" >&2
  fail "find_package: configure or build failed"
fi

# (c) A plain compiler line.
if "$cc" "${flags[@]}" -I "$prefix/$includedir" "$quickstart" -L "$prefix/$libdir" -lvexkm -o "$work/qs-plain"; then
  run plain "$work/qs-plain"
else
  fail "plain cc: build failed"
fi

[ "$failures" -eq 0 ] || { echo "$failures failure(s)" >&2; exit 1; }
