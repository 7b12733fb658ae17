#!/usr/bin/env bash
# Installs the build into an empty prefix, builds a small C99 program
# against the installed library with pkg-config and with find_package,
# each shared and static, and checks that all four convert texts and
# databases to the bytes, words and status of the installed program; also
# that the shared library exports quillon_ names only, and that the
# commands docs/library.md gives for a prefix outside the system's paths
# work as written there.
#   bash tests/library_install/check.sh <cmake> <build dir> <source dir>
set -uo pipefail
cmake=$1 build=$2 source=$3
here=$source/tests/library_install
work=$(mktemp -d "${TMPDIR:-/tmp}/quillon-library-XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
fail() { echo "FAIL: $*"; failed=1; }
failed=0

"$cmake" --install "$build" --prefix "$prefix" >/dev/null || { echo "cmake --install failed"; exit 1; }
libdir=$(cd "$prefix" && find . -name 'libquillon.so.*' -type f | head -n 1 | xargs -r dirname)
libdir=$prefix/${libdir#./}
for f in include/quillon.h bin/quillon share/man/man3/quillon.3; do [ -e "$prefix/$f" ] || fail "missing $f"; done
# The licence and those of the libraries the program and the library carry.
for f in LICENSE "$source"/licenses/*.txt; do
  f=${f#"$source/"}
  cmp -s "$source/$f" "$prefix/share/doc/quillon/$f" || fail "share/doc/quillon/$f is not the tree's $f"
done
for f in libquillon.a libquillon.so pkgconfig/quillon.pc cmake/quillon/quillonConfig.cmake; do
  [ -e "$libdir/$f" ] || fail "missing ${libdir#"$prefix"/}/$f"
done
soname=$(readelf -d "$libdir/libquillon.so" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
case $soname in libquillon.so.[0-9]*) ;; *) fail "soname is '$soname'" ;; esac
[ -e "$libdir/$soname" ] || fail "no $soname beside libquillon.so"
others=$(nm -D --defined-only "$libdir/$soname" | awk '{print $NF}' | grep -v '^quillon_')
[ -z "$others" ] || fail "the shared library exports more than quillon_ names: $others"
grep -qx 'License: MIT' "$libdir/pkgconfig/quillon.pc" || fail "quillon.pc names no MIT licence"
[ "$failed" = 0 ] || exit 1

# pkg-config: shared, then static (the archive and what it needs, no .so).
export PKG_CONFIG_PATH=$libdir/pkgconfig
cc=${CC:-cc}
flags=(-std=c99 -Wall -Wextra -Wpedantic -Werror)
# shellcheck disable=SC2046
"$cc" "${flags[@]}" "$here/convert.c" -o "$work/pc-shared" $(pkg-config --cflags --libs quillon) \
  -Wl,-rpath,"$libdir" || fail "pkg-config shared build"
# shellcheck disable=SC2046
"$cc" "${flags[@]}" "$here/convert.c" -o "$work/pc-static" $(pkg-config --cflags quillon) \
  -Wl,-Bstatic $(pkg-config --static --libs quillon) -Wl,-Bdynamic || fail "pkg-config static build"
# The example of docs/library.md, as printed there.
awk '/^```c$/{f=1;next} /^```$/{f=0} f' "$source/docs/library.md" >"$work/example.c"
# shellcheck disable=SC2046
"$cc" "${flags[@]}" "$work/example.c" -o "$work/example" $(pkg-config --cflags --libs quillon) \
  -Wl,-rpath,"$libdir" || fail "the example of docs/library.md does not build"
"$work/example" >"$work/example.out" || fail "the example of docs/library.md fails"
# The commands of docs/library.md for a prefix outside the system's paths,
# as written there (pkg-config with -rpath and with LD_LIBRARY_PATH,
# find_package with CMAKE_PREFIX_PATH, built and installed), on its
# example as app.c; HOME is a folder of the test's own.
docs_block() { # the lang blocks of that section, one after the other
  awk -v fence="\`\`\`$1" '/^### A prefix outside the system.s paths$/ {s = 1; next}
    s && /^##/ {exit} s && $0 == fence {b = 1; next} b && /^```$/ {b = 0; next} b' "$source/docs/library.md"
}
mkdir -p "$work/doc/tools" "$work/home"
cp "$work/example.c" "$work/doc/app.c"
docs_block cmake >"$work/doc/CMakeLists.txt"
docs_block sh >"$work/doc/commands.sh"
ln -s "$(command -v "$cmake")" "$work/doc/tools/cmake"
ln -s "$(command -v "$cc")" "$work/doc/tools/cc"
[ -s "$work/doc/CMakeLists.txt" ] && grep -q 'LD_LIBRARY_PATH' "$work/doc/commands.sh" &&
  grep -q 'CMAKE_PREFIX_PATH' "$work/doc/commands.sh" || fail "docs/library.md: no commands for a prefix"
(cd "$work/doc" && env -u PKG_CONFIG_PATH PATH="$work/doc/tools:$PATH" HOME="$work/home" PREFIX="$prefix" \
  bash -euo pipefail commands.sh >commands.out 2>&1) || { fail "the commands of docs/library.md"; cat "$work/doc/commands.out"; }
# Without the path the program does not start, as the docs say.
if (cd "$work/doc" && env -u LD_LIBRARY_PATH ./app >/dev/null 2>"$work/doc/alone.err"); then
  fail "app runs without -rpath or LD_LIBRARY_PATH: the prefix is in the system's paths"
fi
grep -q 'libquillon.so.*cannot open shared object file' "$work/doc/alone.err" ||
  fail "app without its path: $(cat "$work/doc/alone.err")"
# find_package: the user's project of this folder.
"$cmake" -S "$here" -B "$work/user" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_BUILD_RPATH="$libdir" >/dev/null || fail "find_package configure"
"$cmake" --build "$work/user" >/dev/null || fail "find_package build"
programs=("$work/pc-shared" "$work/pc-static" "$work/user/convert-shared" "$work/user/convert-static")
for p in "${programs[@]}"; do [ -x "$p" ] || { fail "not built: $p"; exit 1; }; done
for p in "${programs[@]}"; do
  uses=$(readelf -d "$p" | grep -c 'NEEDED.*libquillon')
  case $p in
    *shared) [ "$uses" = 1 ] || fail "$p does not load libquillon" ;;
    *) [ "$uses" = 0 ] || fail "$p loads libquillon" ;;
  esac
done

# The installed program and each build on the same files and options.
quillon=$prefix/bin/quillon
mkdir -p "$work/in"
cp "$source"/tests/golden/input/* "$source/samples/alice29.txt" "$work/in/"
printf '\357\273\277Na\303\257ve \342\200\234caf\303\251\342\200\235, \344\270\255 e\314\201\r\nline two\r\n\r\nnext\r\n' >"$work/in/utf8"
printf 'caf\351\n' >"$work/in/latin1"
long_name='Na\303\257ve name of more than thirty-one bytes'
long_name=$(printf "$long_name")
# charset stored binary category unwrap, and whether the database is read
# back (whole and cut short, as it is and as UTF-8).
cases=(
  "- 0 0 0 0 1" "- 1 0 0 0 1" "- 0 1 0 0 1" "- 0 0 7 0 0" "- 1 1 18 0 0" "- 0 0 0 1 0"
  " 0 0 0 0 1" "windows-1250 1 0 3 0 0" "koi8-r 0 0 0 1 0"
)
switches() { # charset stored binary category unwrap
  local s=(--quiet)
  [ "$1" = - ] || { if [ -z "$1" ]; then s+=(--utf8); else s+=("--charset=$1"); fi; }
  [ "$2" = 1 ] && s+=(-n)
  [ "$3" = 1 ] && s+=(-b)
  [ "$4" = 0 ] || s+=("-c$4")
  [ "$5" = 1 ] && s+=(--unwrap)
  printf '%s\n' "${s[@]}"
}
# Messages as the library words them: no empty lines, no path in front.
words() { tr -d '\r' <"$1" | grep -v '^$' | sed "s|^$2: ||"; }
compared=0
check() { # label: compares $work/want.* with $work/got.*
  compared=$((compared + 1))
  cmp -s "$work/want.status" "$work/got.status" || fail "$1: status $(cat "$work/want.status") != $(cat "$work/got.status")"
  cmp -s "$work/want.words" "$work/got.words" || { fail "$1: messages differ"; diff "$work/want.words" "$work/got.words" | head -5; }
  if [ -e "$work/want.out" ] || [ -e "$work/got.out" ]; then
    cmp -s "$work/want.out" "$work/got.out" || fail "$1: output differs"
  fi
}
for text in "$work"/in/*; do
  for c in "${cases[@]}"; do
    read -r charset stored binary category unwrap readback <<<"$c"
    [ "${c:0:1}" = " " ] && { charset=""; read -r stored binary category unwrap readback <<<"$c"; }
    [ "$binary" = 1 ] && { [ "$charset" != - ] || [ "$unwrap" = 1 ]; } && continue
    for name in Book "$long_name"; do
      mapfile -t sw < <(switches "$charset" "$stored" "$binary" "$category" "$unwrap")
      rm -f "$work/want.out"
      (cd "$work" && "$quillon" "${sw[@]}" "$text" want.out "$name" >printed 2>&1; echo $? >want.status)
      words "$work/printed" "$text" >"$work/want.words"
      for p in "${programs[@]}"; do
        rm -f "$work/got.out"
        "$p" e "$text" "$work/got.out" "$name" "$charset" "$stored" "$binary" "$category" "$unwrap" 0 \
          >"$work/got.printed" 2>&1
        echo $? >"$work/got.status"
        words "$work/got.printed" "$text" >"$work/got.words"
        check "$(basename "$p") e $(basename "$text") ${sw[*]}"
      done
      [ -e "$work/want.out" ] && [ "$readback" = 1 ] && [ "$name" = Book ] || continue
      db=$work/db
      cp "$work/want.out" "$db"
      size=$(wc -c <"$db")
      head -c $((size * 2 / 3)) "$db" >"$work/cut"
      for input in "$db" "$work/cut"; do
        for back in - ""; do
          d=(--quiet -d)
          [ "$back" = "" ] && d+=(--utf8)
          rm -f "$work/want.out"
          (cd "$work" && "$quillon" "${d[@]}" "$input" want.out >printed 2>&1; echo $? >want.status)
          words "$work/printed" "$input" >"$work/want.words"
          for p in "${programs[@]}"; do
            rm -f "$work/got.out"
            "$p" d "$input" "$work/got.out" x "$back" 0 0 0 0 0 >"$work/got.printed" 2>&1
            echo $? >"$work/got.status"
            words "$work/got.printed" "$input" >"$work/got.words"
            check "$(basename "$p") d $(basename "$text") ${d[*]} $(basename "$input")"
          done
        done
      done
    done
  done
done
[ -x "$work/home/.local/bin/app" ] || fail "the docs' commands installed no app"
echo "library: $compared comparisons of 4 builds (pkg-config and find_package, shared and static) with the program"
exit "$failed"
